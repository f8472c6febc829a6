import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  build: { outDir: 'dist', emptyOutDir: true },
  // `npm run dev` serves the sources; API requests go to a running service.
  server: { proxy: { '/api': 'http://127.0.0.1:3000' } },
});
