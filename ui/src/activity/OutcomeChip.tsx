import Chip from "@mui/material/Chip";
import type { Outcome } from "../api/types";

export interface OutcomeChipProps {
  /** The entry's outcome word; any word other than "success" and "error" reads as skipped. */
  outcome: Outcome;
}

/** The result of one activity entry as a small outlined chip in its colour. */
export function OutcomeChip({ outcome }: OutcomeChipProps) {
  if (outcome === "success") return <Chip size="small" variant="outlined" color="success" label="Completed" />;
  if (outcome === "error") return <Chip size="small" variant="outlined" color="error" label="Failed" />;
  return <Chip size="small" variant="outlined" color="warning" label="Skipped" />;
}
