/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell serves the build output from its own origin and carries it inside the executable, so the
// build is module scripts and one stylesheet with hashed names, and nothing inline: the page's policy
// admits scripts only from the origin. The first view's script is split from the later views' and
// dialogs', which the page fetches once it has drawn the first view.
export default defineConfig({
  plugins: [react()],
  base: "/",
  // The rule editor reads the scan's list of unfinished-file endings from the engine's own header.
  server: { fs: { allow: [".", "../src/files"] } },
  build: {
    target: "es2022",
    modulePreload: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // Material UI under jsdom is slow on a loaded machine; a flow of a dozen clicks can take many seconds.
    testTimeout: 60000,
    // Each worker renders the whole page; half the cores leave room for the native tests beside them.
    maxWorkers: "50%",
  },
});
