// The paper engine's settings under the model set-up tab: the built-in models or a conversion
// service, and the command of the outside bilingual-PDF tool. Shown only while the engine's
// status is available. The service key is sent only when the user typed a new one.
import { useEffect, useState } from 'react';
import { configureNativePaperEngine } from '../lib/commands';
import { errorText, toast } from '../frame/toast';
import { paperJobs } from '../reader/paperJobs';
import { usePaper } from '../reader/usePaper';
import { Btn, Card, Field, Switch } from './ui';

export interface EngineSettings {
  engine: string;
  vellithServeUrl: string;
  vellithServeKey: string;
  babeldocCommand: string;
}
const str = (v: unknown) => (typeof v === 'string' ? v : '');
export const readEngineSettings = (s: Record<string, unknown> | undefined): EngineSettings => ({
  engine: str(s?.engine) || 'builtin',
  vellithServeUrl: str(s?.vellithServeUrl),
  vellithServeKey: str(s?.vellithServeKey),
  babeldocCommand: str(s?.babeldocCommand),
});
const same = (a: EngineSettings, b: EngineSettings) => JSON.stringify(a) === JSON.stringify(b);
const mb = (bytes: number) => Math.round((bytes || 0) / (1024 * 1024));

/** What "保存设置" sends: the key only when it differs from the saved (masked) one. */
export function configurePayload(edited: EngineSettings, saved: EngineSettings): Partial<EngineSettings> {
  const { vellithServeKey, ...rest } = edited;
  return vellithServeKey !== saved.vellithServeKey ? { ...rest, vellithServeKey } : rest;
}

export function PaperEngineSettings() {
  const { status, available, busy, refetchStatus } = usePaper(null);
  const [saved, setSaved] = useState<EngineSettings | null>(null);
  const [edited, setEdited] = useState<EngineSettings | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (!status || saved) return;
    const s = readEngineSettings(status.settings);
    setSaved(s);
    setEdited(s);
  }, [status, saved]);
  if (!available || !status || !edited || !saved) return null;
  const service = edited.engine === 'vellith-serve';
  const set = (p: Partial<EngineSettings>) => setEdited({ ...edited, ...p });
  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      const r = (await configureNativePaperEngine(configurePayload(edited, saved))) as Record<string, unknown>;
      const next = readEngineSettings(r);
      setSaved(next);
      setEdited(next);
      void refetchStatus();
      toast('论文解析设置已保存');
    } catch (e) {
      setFailure(errorText(e, '保存失败'));
    } finally {
      setSaving(false);
    }
  };
  const babeldoc = status.babeldoc;
  return (
    <Card title={<span>Paper Engine · 论文解析</span>} caption="论文 PDF 的结构解析：本机模型，或你自己部署的解析服务。" testId="paper-engine-settings">
      <div className="flex items-center gap-3 text-sm">
        <span>本机模型 · {mb(status.totalBytes)} MiB</span>
        <Switch label="改用解析服务" testId="paper-engine-service" checked={service} onChange={(v) => set({ engine: v ? 'vellith-serve' : 'builtin' })} />
      </div>
      {service ? (
        <>
          <Field label="服务地址" testId="paper-engine-url" placeholder="http://127.0.0.1:5001" value={edited.vellithServeUrl} onChange={(v) => set({ vellithServeUrl: v })} />
          <Field label="API Key（服务开了鉴权才填）" type="password" value={edited.vellithServeKey} onChange={(v) => set({ vellithServeKey: v })} />
          <div className="text-xs opacity-70">论文 PDF 会发送到这个服务解析；地址可带或不带 "/v1"。</div>
        </>
      ) : (
        <div className="flex flex-col gap-1 text-sm" data-testid="paper-engine-local">
          <div>
            {status.modelsReady
              ? `解析模型已就绪（${mb(status.totalBytes)} MB）`
              : status.downloadedBytes > 0
                ? `解析模型没下完（${mb(status.downloadedBytes)} / ${mb(status.totalBytes)} MB）`
                : '还没有下载解析模型'}
          </div>
          <div>{status.runtimeAvailable ? 'ONNX Runtime 可用' : '缺少 ONNX Runtime 运行库，本机解析用不了'}</div>
          {!status.modelsReady && status.runtimeAvailable && (
            <div>
              <Btn disabled={busy} onClick={() => void paperJobs.startPrepare().catch((e: unknown) => toast.error(errorText(e, '无法开始下载')))}>
                {status.downloadedBytes > 0 ? '继续下载' : '下载解析模型'}
              </Btn>
            </div>
          )}
        </div>
      )}
      <div className="flex items-center gap-2 text-sm">
        <span>双语 PDF</span>
        <span className="rounded-full border px-2 text-xs">
          {babeldoc === 'probing' ? '检测中' : babeldoc === 'missing' ? '未安装' : `已安装 ${babeldoc.installed}`}
        </span>
        <span className="text-xs opacity-70">翻译工具由你自行安装。</span>
      </div>
      <Field label="BabelDOC 启动命令" placeholder="babeldoc" value={edited.babeldocCommand} onChange={(v) => set({ babeldocCommand: v })} />
      <div className="flex items-center gap-2">
        <Btn primary testId="paper-engine-save" disabled={saving || same(edited, saved)} onClick={() => void save()}>
          {saving ? '保存中…' : '保存设置'}
        </Btn>
        {same(edited, saved) && <span className="text-xs opacity-70">设置已保存</span>}
        {failure && <span className="text-xs text-[hsl(var(--destructive))]">{failure}</span>}
      </div>
    </Card>
  );
}
