// What the first view does not draw: the other views and every dialog. The build puts them in a script
// of their own, fetched once the first snapshot is on screen, so the page's first script stays small.
export { ActivityView } from "./activity/ActivityView";
export { ConfirmDialog } from "./common/ConfirmDialog";
export { Toast } from "./common/Toast";
export { RuleEditorDialog } from "./editor/RuleEditorDialog";
export { FolderEditorDialog } from "./folders/FolderEditorDialog";
export { ImportDialog } from "./folders/ImportDialog";
export { PreviewDialog } from "./preview/PreviewDialog";
export { SettingsView } from "./settings/SettingsView";
