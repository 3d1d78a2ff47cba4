import { useState } from "react";
import type {
  Confirmation,
  FolderEditSession,
  ImportSession,
  Preview,
  RuleEditSession,
  ToastMessage,
} from "../api/types";

export interface Dialogs {
  ruleEditSession: RuleEditSession | null;
  folderEditSession: FolderEditSession | null;
  openPreview: Preview | null;
  importSession: ImportSession | null;
  confirmation: Confirmation | null;
  toast: ToastMessage | null;
  setRuleEditSession(session: RuleEditSession | null): void;
  setFolderEditSession(session: FolderEditSession | null): void;
  setOpenPreview(preview: Preview | null): void;
  setImportSession(session: ImportSession | null): void;
  setConfirmation(confirmation: Confirmation | null): void;
  setToast(toast: ToastMessage | null): void;
  /** A rule editor, folder editor, preview or import dialog is open: it shows the action error itself. */
  dialogOpen: boolean;
}

/** What is drawn above the layout: each dialog exists exactly while its state is set; the toast too. */
export function useDialogs(): Dialogs {
  const [ruleEditSession, setRuleEditSession] = useState<RuleEditSession | null>(null);
  const [folderEditSession, setFolderEditSession] = useState<FolderEditSession | null>(null);
  const [openPreview, setOpenPreview] = useState<Preview | null>(null);
  const [importSession, setImportSession] = useState<ImportSession | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [toast, setToast] = useState<ToastMessage | null>(null);
  return {
    ruleEditSession,
    folderEditSession,
    openPreview,
    importSession,
    confirmation,
    toast,
    setRuleEditSession,
    setFolderEditSession,
    setOpenPreview,
    setImportSession,
    setConfirmation,
    setToast,
    dialogOpen: ruleEditSession !== null || folderEditSession !== null || openPreview !== null || importSession !== null,
  };
}
