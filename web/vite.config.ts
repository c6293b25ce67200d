import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { bootstrapScriptText } from './src/theme/bootstrap';

// The page's content security policy: scripts only from the page itself plus the theme
// bootstrap by its hash; data only from the page, the loopback servers (paper files, local
// models) and web providers the user configures. The player's speech tracks are data: URLs of
// the generated audio; without a media source the default would refuse every one of them.
export function pagePolicy(bootstrap: string): string {
  const hash = createHash('sha256').update(bootstrap, 'utf8').digest('base64');
  return [
    "default-src 'self'",
    `script-src 'self' 'sha256-${hash}'`,
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'none'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob: http://127.0.0.1:* https:",
    "font-src 'self' data: blob:",
    "media-src 'self' data: blob: http://127.0.0.1:*",
    "connect-src 'self' http://127.0.0.1:* ws://127.0.0.1:* https:",
    "worker-src 'self' blob:",
    "frame-src 'none'",
  ].join('; ');
}

// Puts the theme bootstrap first in the page head, so the first frame has the stored theme,
// and the policy that admits exactly that inline script.
function themeBootstrap(): Plugin {
  return {
    name: 'zelto-theme-bootstrap',
    transformIndexHtml: {
      order: 'pre',
      handler: () => {
        const text = bootstrapScriptText();
        return [
          {
            tag: 'script',
            attrs: { 'data-zelto-theme-bootstrap': true },
            children: text,
            injectTo: 'head-prepend',
          },
          {
            tag: 'meta',
            attrs: { 'http-equiv': 'Content-Security-Policy', content: pagePolicy(text) },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

// The PDF library's packed character maps and standard fonts, served beside the page.
function pdfjsAssets(): Plugin {
  const root = join(__dirname, 'node_modules', 'pdfjs-dist');
  return {
    name: 'zelto-pdfjs-assets',
    apply: 'build',
    generateBundle() {
      for (const dir of ['cmaps', 'standard_fonts'])
        for (const name of readdirSync(join(root, dir)))
          if (!name.endsWith('.md') && !name.startsWith('LICENSE'))
            this.emitFile({ type: 'asset', fileName: `pdfjs/${dir}/${name}`, source: readFileSync(join(root, dir, name)) });
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), themeBootstrap(), pdfjsAssets()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
  },
  server: { host: '127.0.0.1', port: 4173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
