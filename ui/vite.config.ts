/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// The service origin the page talks to is fixed when the page is built. The native build passes it
// in KELV_PAGE_ENDPOINT; a plain `npm run build` (page development) targets the local development
// service.
const DEFAULT_ENDPOINT = 'http://127.0.0.1:3099';

function pageEndpoint(): string {
  const raw = (process.env.KELV_PAGE_ENDPOINT ?? '').trim() || DEFAULT_ENDPOINT;
  const origin = raw.replace(/\/+$/, '');
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    throw new Error(`KELV_PAGE_ENDPOINT is not a URL: ${raw}`);
  }
  if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.origin !== origin) {
    // Paths, queries or credentials in the setting would be glued in front of every request path.
    throw new Error(`KELV_PAGE_ENDPOINT must be a bare http(s) origin: ${raw}`);
  }
  return origin;
}

export default defineConfig({
  base: '/',
  define: {
    __KELV_SERVICE_BASE_URL__: JSON.stringify(pageEndpoint()),
  },
  esbuild: {
    jsx: 'automatic',
    jsxImportSource: 'preact',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // WebKitGTK 2.4x and later; no legacy transforms needed.
    target: ['es2022', 'safari16'],
    // The page's content-security policy allows fonts and images from 'self' only (no data:), so
    // nothing may be inlined as a data address; and the preload polyfill is dead weight on WebKit.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./test/setup.ts'],
    include: ['test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // A zone with daylight-saving changes, so day and week boundaries are tested where they bite.
    env: { TZ: 'Europe/Berlin' },
    testTimeout: 10000,
  },
});
