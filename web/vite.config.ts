import { defineConfig } from "vitest/config";

// The page is embedded in the program: index.html plus one script and one stylesheet under
// assets/, both named index-<hash>.
export default defineConfig({
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Above the setup's waiting time for a screen, so that a slow wait fails as that wait.
    testTimeout: 30_000,
    // Dates are expected as written texts: one locale and one zone for every run, whatever the
    // machine's. Node reads both when a test process starts, so they go in the processes' own
    // environment (the default pool forks one process per worker).
    env: { LC_ALL: "zh_CN.UTF-8", TZ: "Asia/Shanghai" },
  },
});
