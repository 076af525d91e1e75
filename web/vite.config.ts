import { defineConfig } from "vitest/config";

// The page is embedded in the program: one script and one stylesheet under assets/.
export default defineConfig({
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    passWithNoTests: true,
  },
});
