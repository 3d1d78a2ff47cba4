import type { Api } from "../api/api";
import type { Preview, Rule, RuleEditSession, ToastMessage, View } from "../api/types";
import { runSummaryToast } from "./previewModel";

// The work of the preview handlers of `App`, each to be run through `runAction`, which marks the page
// busy, re-reads the snapshot afterwards and shows a failure in the open dialog.

/** Asks for a preview of the rule exactly as given (a saved rule, or the editor's working copy) and opens it. */
export function startPreviewWork(
  api: Api,
  rule: Rule,
  setOpenPreview: (preview: Preview | null) => void,
): () => Promise<void> {
  return async () => {
    setOpenPreview(await api.preview(rule));
  };
}

/** Lets the backend forget the preview's token, then closes the dialog; a failed discard leaves it open. */
export function closePreviewWork(
  api: Api,
  preview: Preview,
  setOpenPreview: (preview: Preview | null) => void,
): () => Promise<void> {
  return async () => {
    await api.discardPreview(preview.token);
    setOpenPreview(null);
  };
}

/** What a successful run changes in the page. */
export interface PreviewRunEffects {
  setOpenPreview(preview: Preview | null): void;
  setRuleEditSession(session: RuleEditSession | null): void;
  setView(view: View): void;
  setToast(toast: ToastMessage): void;
}

/**
 * Runs the approved preview. On success the preview closes, so does a rule editor it was asked from,
 * the activity view shows and a toast gives the counts; on failure the dialog stays open.
 */
export function runOpenPreviewWork(api: Api, preview: Preview, effects: PreviewRunEffects): () => Promise<void> {
  return async () => {
    const summary = await api.run(preview.token);
    effects.setOpenPreview(null);
    effects.setRuleEditSession(null);
    effects.setView("activity");
    effects.setToast(runSummaryToast(summary));
  };
}
