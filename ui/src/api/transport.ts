// The one place that talks to the shell's command bridge. The shell installs a script message handler
// named "quorrel" whose postMessage returns a promise: it resolves with the command's answer as JSON
// text and rejects with the command's error text. (The shell's own script in the page keeps that
// promise when the answer comes later, through the view: a chooser closed after a minute, a kept read.)

/** How a command is sent; the command and its arguments stay the same. */
export interface SendOptions {
  /**
   * For get_snapshot: the shell may keep the answer while the snapshot is still the one the page
   * holds, and answers once it changed (or after a while). The page's polling asks so: an idle
   * window then wakes neither the page nor its script engine every tick.
   */
  waitForChange?: boolean;
}

/** Sends one command with its arguments and resolves with the parsed answer. */
export type Transport = (command: string, args: Record<string, unknown>, options?: SendOptions) => Promise<unknown>;

interface QuorrelHandler {
  postMessage(message: {
    command: string;
    args: Record<string, unknown>;
    known?: number;
    wait?: boolean;
  }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorrel?: QuorrelHandler } };
  }
}

export const BRIDGE_MISSING = "The Quorrel command bridge is not available in this page.";

/** Parses a JSON answer; a value that is not text (already parsed by the bridge) is taken as it is. */
export function parseAnswer(answer: unknown): unknown {
  if (typeof answer !== "string") return answer ?? null;
  return JSON.parse(answer);
}

// The snapshot the page holds, under the tag the shell gave it. Asked for with that tag, the shell
// leaves the text out when the snapshot is still the same, and the page answers with the object it
// already made: an unchanged poll then costs neither the 50 KB text crossing the bridge nor its
// parse, and React gets the very same object, so nothing renders. The page never changes a snapshot
// in place, so sharing it is safe.
let heldSnapshot: { tag: number; value: unknown } | null = null;

/** A tagged snapshot answer: {tag, text} for a new snapshot, {tag} alone for the one held. */
function isTagged(answer: unknown): answer is { tag: number; text?: string } {
  return typeof answer === "object" && answer !== null && typeof (answer as { tag?: unknown }).tag === "number";
}

async function readSnapshot(
  handler: QuorrelHandler,
  args: Record<string, unknown>,
  known: number,
  wait: boolean,
): Promise<unknown> {
  const answer = await handler.postMessage(
    wait ? { command: "get_snapshot", args, known, wait } : { command: "get_snapshot", args, known },
  );
  if (!isTagged(answer)) return parseAnswer(answer);
  if (typeof answer.text === "string") {
    heldSnapshot = { tag: answer.tag, value: parseAnswer(answer.text) };
    return heldSnapshot.value;
  }
  if (heldSnapshot?.tag === answer.tag) return heldSnapshot.value;
  // The snapshot that answer means was replaced meanwhile by another read's: ask for the text.
  return readSnapshot(handler, args, 0, false);
}

export const bridgeTransport: Transport = async (command, args, options) => {
  const handler = window.webkit?.messageHandlers?.quorrel;
  if (!handler) throw new Error(BRIDGE_MISSING);
  // A rejection carries the command's error text (a string or an Error with that message); it is passed
  // on untouched so that it is shown exactly as the backend wrote it.
  if (command === "get_snapshot") {
    return readSnapshot(handler, args, heldSnapshot?.tag ?? 0, options?.waitForChange === true);
  }
  return parseAnswer(await handler.postMessage({ command, args }));
};

/** Forgets the snapshot held (tests start each from a page without one). */
export function forgetSnapshot(): void {
  heldSnapshot = null;
}
