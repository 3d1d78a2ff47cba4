import { type MutableRefObject, useCallback, useEffect, useRef } from "react";
import type { View } from "../api/types";

export interface ContentArea {
  /** The one scrolling content area, in which every view is drawn. */
  content: MutableRefObject<HTMLElement | null>;
  /** The next view shown takes focus on its heading (a run from a preview opening the activity view). */
  focusNextView(): void;
}

/**
 * Where the content area scrolls and what takes focus in it. Another view, or another folder's
 * rules, starts at its top instead of where the last one was left. A view asked for by an action in
 * place of a dialog gets focus on its heading once drawn, not whatever control of the page was
 * nearest the card that opened the dialog (`drawn` changes once the later views have arrived).
 */
export function useContentArea(view: View, selectedFolderId: string | null, drawn: unknown): ContentArea {
  const content = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [view, selectedFolderId]);

  const focusNewView = useRef(false);
  useEffect(() => {
    if (!focusNewView.current || !content.current) return;
    const heading = content.current.querySelector<HTMLElement>("h1");
    if (heading === null) return;
    focusNewView.current = false;
    heading.focus();
  }, [view, drawn]);

  const focusNextView = useCallback(() => {
    focusNewView.current = true;
  }, []);
  return { content, focusNextView };
}
