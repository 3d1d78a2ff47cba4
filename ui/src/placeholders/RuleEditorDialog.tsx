// Stands in for the rule editor until it lands in editor/; App renders it with these props.
import type { Rule, RuleEditSession } from "../api/types";

export interface RuleEditorDialogProps {
  session: RuleEditSession;
  busy: boolean;
  error: string | null;
  chooseFolder(startPath?: string | null): Promise<string | null>;
  onCancel(): void;
  onSave(rule: Rule): void;
  onPreview(rule: Rule): void;
}

export function RuleEditorDialog(_props: RuleEditorDialogProps) {
  return null;
}
