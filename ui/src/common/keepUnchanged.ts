/**
 * `next` with every part that equals the same part of `previous` replaced by the previous object, and
 * `previous` itself when nothing differs. A poll that brings the same snapshot then hands React the
 * object it already has, so nothing renders; one that changes a counter keeps the identity of the
 * lists beside it, so their rows are not drawn again. Values are JSON: plain objects, arrays and
 * primitives.
 */
export function keepUnchanged<T>(previous: T, next: T): T {
  return keep(previous, next) as T;
}

function keep(previous: unknown, next: unknown): unknown {
  if (Object.is(previous, next)) return previous;
  if (typeof previous !== "object" || typeof next !== "object" || previous === null || next === null) return next;
  if (Array.isArray(previous) !== Array.isArray(next)) return next;

  if (Array.isArray(previous) && Array.isArray(next)) {
    let same = previous.length === next.length;
    const merged = next.map((item, index) => {
      const kept = index < previous.length ? keep(previous[index], item) : item;
      if (kept !== previous[index]) same = false;
      return kept;
    });
    return same ? previous : merged;
  }

  const before = previous as Record<string, unknown>;
  const after = next as Record<string, unknown>;
  const keys = Object.keys(after);
  // The order of keys is part of the content: the configuration goes back to the backend as it came.
  let same = keys.length === Object.keys(before).length && keys.every((key, i) => Object.keys(before)[i] === key);
  const merged: Record<string, unknown> = {};
  for (const key of keys) {
    const kept = Object.prototype.hasOwnProperty.call(before, key) ? keep(before[key], after[key]) : after[key];
    if (kept !== before[key]) same = false;
    merged[key] = kept;
  }
  return same ? previous : merged;
}
