import { defineConfig } from "vite";
import preact from "@preact/preset-vite";

// O build vai para a pasta que o CMake indicar (BRIVO_DIST), nunca para dentro do código-fonte.
export default defineConfig({
  plugins: [preact()],
  base: "/",
  build: {
    outDir: process.env.BRIVO_DIST || "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    target: "es2020",
  },
});
