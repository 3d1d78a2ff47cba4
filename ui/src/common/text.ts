export const UNEXPECTED_ERROR =
  "An unexpected error occurred. No success was confirmed; refresh before retrying.";

/** The text shown for a failed call: an error's message, a text as it came, anything else a fixed notice. */
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  return UNEXPECTED_ERROR;
}

/** The last non-empty piece of a path split at "/" or "\"; a text without such a piece comes back whole. */
export function baseName(path: string): string {
  const pieces = path.split(/[/\\]/).filter((piece) => piece.length > 0);
  return pieces.length > 0 ? pieces[pieces.length - 1] : path;
}

/** "1 rule", "2 rules", "0 rules". */
export function counted(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

/** A deep copy that keeps every member in its order. */
export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

/** A new random identifier: a version 4 UUID, hyphenated lower case. */
export function newId(): string {
  return crypto.randomUUID();
}
