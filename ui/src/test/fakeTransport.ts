import type { Transport } from "../api/transport";

export interface SentCommand {
  command: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

/**
 * A stand-in for the shell's command bridge. Every call is recorded (arguments deep-copied as JSON, as
 * the bridge would send them). Answers come from `on(command, answer)`: a function whose return value
 * (or promise) is the parsed answer, or which throws to reject. Unanswered commands resolve with null.
 */
export class FakeTransport {
  readonly sent: SentCommand[] = [];
  private readonly answers = new Map<string, Answer>();

  readonly transport: Transport = async (command, args) => {
    this.sent.push({ command, args: JSON.parse(JSON.stringify(args)) });
    const answer = this.answers.get(command);
    return answer ? await answer(args) : null;
  };

  on(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  /** Calls of one command, oldest first. */
  calls(command: string): SentCommand[] {
    return this.sent.filter((call) => call.command === command);
  }

  /** Every call that is not a snapshot read, oldest first. */
  changes(): SentCommand[] {
    return this.sent.filter((call) => call.command !== "get_snapshot");
  }

  clear(): void {
    this.sent.length = 0;
  }
}

/** A promise with its resolve and reject handed out, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
