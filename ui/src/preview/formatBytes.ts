const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/**
 * A file size in binary units for the preview's chips: whole bytes below 1 KiB,
 * otherwise one decimal in the largest unit (KiB, MiB, GiB) that the size reaches.
 */
export function formatBytes(size: number): string {
  if (size < KIB) return `${size} B`;
  if (size < MIB) return `${(size / KIB).toFixed(1)} KiB`;
  if (size < GIB) return `${(size / MIB).toFixed(1)} MiB`;
  return `${(size / GIB).toFixed(1)} GiB`;
}
