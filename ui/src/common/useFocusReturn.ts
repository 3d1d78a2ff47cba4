import { useEffect, useRef } from "react";

// Everything that can take focus by Tab; a focused element of any kind is remembered all the same.
const TABBABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
// The page's dialogs, menus and popovers; the rest of the page is the body's scope.
const LAYER = ".MuiModal-root";
const HISTORY = 30;

/** One element that had focus, with the tabbable elements of its layer as they stood then. */
interface Visit {
  element: HTMLElement;
  layer: HTMLElement;
  peers: HTMLElement[];
}

function layerOf(element: HTMLElement): HTMLElement {
  return element.closest<HTMLElement>(LAYER) ?? element.ownerDocument.body;
}

function peersIn(layer: HTMLElement): HTMLElement[] {
  const all = [...layer.querySelectorAll<HTMLElement>(TABBABLE)];
  return layer === layer.ownerDocument.body ? all.filter((element) => element.closest(LAYER) === null) : all;
}

function usable(element: HTMLElement): boolean {
  return (
    element.isConnected &&
    !element.matches(":disabled") &&
    element.getAttribute("aria-disabled") !== "true" &&
    element.getClientRects().length > 0
  );
}

function focusLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/** The element itself, or else the nearest of its former neighbours in the same layer, after first. */
function target(visit: Visit): HTMLElement | null {
  if (usable(visit.element)) return visit.element;
  if (!visit.layer.isConnected) return null;
  const at = visit.peers.indexOf(visit.element);
  if (at < 0) return null;
  for (let distance = 1; distance < visit.peers.length; distance++) {
    for (const index of [at + distance, at - distance]) {
      const peer = visit.peers[index];
      if (peer && usable(peer)) return peer;
    }
  }
  return null;
}

/**
 * Gives focus back when an action or a closing dialog left it on the page's body: to the control
 * that last had it (the one pressed, or the dialog's opener behind it) once `disabled` is false
 * again, or, when that control is gone, to its nearest neighbour as the page stood when it had
 * focus (a removed rule's neighbour). Focus that the user moved away on purpose stays where it is.
 */
export function useFocusReturn(disabled: boolean): void {
  const visits = useRef<Visit[]>([]);
  const leftByUser = useRef(false);

  useEffect(() => {
    const focused = (event: FocusEvent) => {
      const element = event.target;
      if (!(element instanceof HTMLElement)) return;
      const layer = layerOf(element);
      const others = visits.current.filter((visit) => visit.element !== element);
      visits.current = [...others, { element, layer, peers: peersIn(layer) }].slice(-HISTORY);
      leftByUser.current = false;
    };
    const blurred = (event: FocusEvent) => {
      const element = event.target;
      if (event.relatedTarget !== null || !(element instanceof HTMLElement)) return;
      // A control that is still there and enabled once focus settled was left by a click on the
      // page's background, not by the page.
      setTimeout(() => {
        if (focusLost() && usable(element)) leftByUser.current = true;
      }, 0);
    };
    document.addEventListener("focusin", focused);
    document.addEventListener("focusout", blurred);
    return () => {
      document.removeEventListener("focusin", focused);
      document.removeEventListener("focusout", blurred);
    };
  }, []);

  // After every render: a dialog that closed or a control that came back is on screen by now.
  useEffect(() => {
    if (disabled || leftByUser.current || !focusLost()) return;
    for (const visit of [...visits.current].reverse()) {
      const element = target(visit);
      if (element) {
        element.focus();
        return;
      }
    }
  });
}
