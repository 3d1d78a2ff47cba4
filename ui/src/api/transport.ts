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

export const bridgeTransport: Transport = async (command, args) => {
  const handler = window.webkit?.messageHandlers?.quorrel;
  if (!handler) throw new Error(BRIDGE_MISSING);
  // A rejection carries the command's error text (a string or an Error with that message); it is passed
  // on untouched so that it is shown exactly as the backend wrote it.
  const answer = await handler.postMessage({ command, args });
  return parseAnswer(answer);
};
