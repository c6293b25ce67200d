// The Markdown preview of a captured article, read from the local store.
import { useEffect, useState } from 'react';
import { hasNativeDesktopBridge, readNativeLocalArticleMarkdown } from '../lib/commands';
import { renderArticleMarkdown } from './markdown';
import { useDesktopShell } from '../frame/DesktopShellProvider';

export const isLocalMarkdownKey = (key: string) => key.startsWith('articles/') && !key.startsWith('articles/http');

type Load = { state: 'loading' } | { state: 'ready'; html: string } | { state: 'failed'; error: string };

export function MarkdownPreview({ markdownKey }: { markdownKey: string }) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  // The same database as the lists: the article and its Markdown are read from one store.
  const dbPath = useDesktopShell().library.dbPath;
  useEffect(() => {
    let live = true;
    setLoad({ state: 'loading' });
    (async () => {
      // Remote keys live on the web product's content host, which this build has no address for.
      if (!isLocalMarkdownKey(markdownKey) || !hasNativeDesktopBridge()) throw new Error('Failed to load markdown content');
      return readNativeLocalArticleMarkdown(markdownKey, dbPath);
    })()
      .then((text) => live && setLoad({ state: 'ready', html: renderArticleMarkdown(String(text ?? '')) }))
      .catch((e) => live && setLoad({ state: 'failed', error: e instanceof Error ? e.message : typeof e === 'string' ? e : 'Failed to load markdown content' }));
    return () => {
      live = false;
    };
  }, [markdownKey, dbPath]);
  if (load.state === 'loading') return <p className="text-sm opacity-70">Loading content...</p>;
  if (load.state === 'failed')
    return (
      <div className="text-sm">
        <p className="font-medium">Failed to load content</p>
        <p className="opacity-70">{load.error}</p>
      </div>
    );
  return <div className="md-prose" data-testid="article-markdown" dangerouslySetInnerHTML={{ __html: load.html }} />;
}
