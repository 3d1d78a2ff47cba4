import type { Choosers } from "../api/choosers";
import type { LaterParts } from "../useLaterParts";
import type { Dialogs as DialogState } from "./useDialogs";
import type { UserActions } from "./userActions";

export interface DialogsProps {
  later: LaterParts | null;
  dialogs: DialogState;
  disabled: boolean;
  actionError: string | null;
  chooseFolder: Choosers["chooseFolder"];
  actions: UserActions;
}

/**
 * The dialogs above the layout, each later one above the earlier ones: rule editor, folder editor,
 * preview, import, the confirmation, then the toast. Each gets the disabled state as its busy flag and
 * the action error as its error.
 */
export function Dialogs({ later, dialogs, disabled, actionError, chooseFolder, actions }: DialogsProps) {
  if (!later) return null;
  const { ruleEditSession, folderEditSession, importSession } = dialogs;
  return (
    <>
      {ruleEditSession && (
        <later.RuleEditorDialog
          session={ruleEditSession}
          busy={disabled}
          error={actionError}
          chooseFolder={chooseFolder}
          onCancel={actions.cancelRuleEditor}
          onSave={(rule) => actions.saveRule(ruleEditSession, rule)}
          onPreview={actions.startPreview}
        />
      )}
      {folderEditSession && (
        <later.FolderEditorDialog
          session={folderEditSession}
          busy={disabled}
          error={actionError}
          chooseFolder={chooseFolder}
          onCancel={actions.cancelFolderEditor}
          onSave={(folder) => actions.saveFolder(folderEditSession, folder)}
        />
      )}
      <later.PreviewDialog
        preview={dialogs.openPreview}
        busy={disabled}
        error={actionError}
        onClose={actions.closePreview}
        onRun={actions.runOpenPreview}
      />
      {importSession && (
        <later.ImportDialog
          bundle={importSession.bundle}
          busy={disabled}
          error={actionError}
          chooseFolder={chooseFolder}
          onCancel={actions.cancelImport}
          onImport={(bundle, replace) => actions.importRules(importSession, bundle, replace)}
        />
      )}
      <later.ConfirmDialog
        confirmation={dialogs.confirmation}
        busy={disabled}
        error={actionError}
        onCancel={actions.cancelConfirmation}
        onConfirm={actions.confirm}
      />
      <later.Toast toast={dialogs.toast} onClose={actions.closeToast} />
    </>
  );
}
