/// <reference types="vite/client" />

/** Service origin fixed at build time (see vite.config.ts). */
declare const __KELV_SERVICE_BASE_URL__: string;
