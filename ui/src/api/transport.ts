// The one place that talks to the shell's command bridge. The shell installs a script message handler
// named "quorrel" whose postMessage returns a promise: it resolves with the command's answer as JSON
// text and rejects with the command's error text.

/** Sends one command with its arguments and resolves with the parsed answer. */
export type Transport = (command: string, args: Record<string, unknown>) => Promise<unknown>;

interface QuorrelHandler {
  postMessage(message: { command: string; args: Record<string, unknown> }): Promise<unknown>;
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

// The last snapshot's text and what it parsed to. Most polls bring the same text; answering them with
// the object already made spares the page building and collecting a copy of the whole snapshot (with its
// activity log) every few seconds. The page never changes a snapshot in place, so sharing it is safe.
let lastSnapshot: { text: string; value: unknown } | null = null;

export const bridgeTransport: Transport = async (command, args) => {
  const handler = window.webkit?.messageHandlers?.quorrel;
  if (!handler) throw new Error(BRIDGE_MISSING);
  // A rejection carries the command's error text (a string or an Error with that message); it is passed
  // on untouched so that it is shown exactly as the backend wrote it.
  const answer = await handler.postMessage({ command, args });
  if (command !== "get_snapshot" || typeof answer !== "string") return parseAnswer(answer);
  if (lastSnapshot?.text !== answer) lastSnapshot = { text: answer, value: parseAnswer(answer) };
  return lastSnapshot.value;
};
