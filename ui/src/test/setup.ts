import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";
import { loadLaterParts } from "../useLaterParts";
import { installMatchMedia } from "./matchMedia";

// The page fetches its later views once the first snapshot is drawn; the tests have them from the start,
// so that a dialog opens in the same turn as the click that opens it.
await loadLaterParts();

beforeEach(() => {
  installMatchMedia(false);
});

afterEach(() => {
  cleanup();
});
