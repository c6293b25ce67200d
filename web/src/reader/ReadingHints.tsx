// Reading hints: three steps shown one after another a few seconds after the paper reader
// opens, until the user dismisses them or has written a first viewpoint.
import { useEffect, useState } from 'react';

export const HINTS_KEY = 'Zeltoria_reader_hints_dismissed';
export const HINT_DELAY_MS = 3000;
export const HINTS: ReadonlyArray<{ title: string; body: string; where: string }> = [
  { title: '高亮文本', body: '选中文章中的文字，会弹出标注工具栏。你可以给选中文本添加高亮颜色。', where: '选中文章文字即可使用' },
  { title: '创建观点', body: '标注后点击「观点」按钮，可以将高亮内容提炼为独立观点卡片。', where: '在标注工具栏中点击' },
  { title: '生成闪卡', body: 'AI 可以自动从你的标注中生成复习闪卡，帮助间隔重复记忆。', where: '在标注详情中生成' },
];

function dismissed(): boolean {
  try {
    return !!window.localStorage.getItem(HINTS_KEY);
  } catch {
    return false;
  }
}

/** `hasViewpoint`: the milestone of a first viewpoint, read from the library. */
export function ReadingHints({ hasViewpoint }: { hasViewpoint: boolean }) {
  const [shown, setShown] = useState(false);
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (hasViewpoint || dismissed()) return;
    const t = setTimeout(() => setShown(true), HINT_DELAY_MS);
    return () => clearTimeout(t);
  }, [hasViewpoint]);
  if (!shown || hasViewpoint) return null;
  const close = () => {
    setShown(false);
    try {
      window.localStorage.setItem(HINTS_KEY, '1');
    } catch {
      // shown again next time
    }
  };
  const hint = HINTS[step];
  const last = step === HINTS.length - 1;
  return (
    <div className="fixed bottom-6 right-6 z-40 w-72 rounded-xl border bg-[hsl(var(--background))] p-3 text-sm shadow-lg" role="dialog" data-testid="reading-hints">
      <div className="flex items-center justify-between">
        <span className="font-semibold" data-testid="reading-hint-title">{hint.title}</span>
        <button className="rounded px-1 text-xs" title="关闭" onClick={close} data-testid="reading-hints-close">×</button>
      </div>
      <p className="mt-1 opacity-80">{hint.body}</p>
      <p className="mt-1 text-xs opacity-60">{hint.where}</p>
      <div className="mt-2 flex items-center justify-between text-xs">
        <span className="opacity-60">{step + 1} / {HINTS.length}</span>
        <button className="rounded border px-2 py-0.5" onClick={() => (last ? close() : setStep(step + 1))} data-testid="reading-hints-next">
          {last ? '知道了' : '下一条'}
        </button>
      </div>
    </div>
  );
}
