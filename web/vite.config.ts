import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { bootstrapScriptText } from './src/theme/bootstrap';

// Puts the theme bootstrap first in the page head, so the first frame has the stored theme.
function themeBootstrap(): Plugin {
  return {
    name: 'zelto-theme-bootstrap',
    transformIndexHtml: {
      order: 'pre',
      handler: () => [
        {
          tag: 'script',
          attrs: { 'data-zelto-theme-bootstrap': true },
          children: bootstrapScriptText(),
          injectTo: 'head-prepend',
        },
      ],
    },
  };
}

export default defineConfig({
  plugins: [react(), themeBootstrap()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
  },
  server: { host: '127.0.0.1', port: 4173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
