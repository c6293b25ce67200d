// The settings section: AI providers and the local model, storage and sync, the local vault and
// the preferences. Every control writes through the shell store; core actions run through one
// action runner that marks the control busy and reports the outcome as a toast.
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { toast } from '../frame/toast';
import { recordRoute, readerRoute } from '../frame/recordRoutes';
import type { Preferences, RoutingMode } from '../frame/shellState';
import { loadIndexStatus, rebuildIndex, type IndexStatus } from '../knowledge/indexStatus';
import { detectLocalModel } from '../models/detect';
import { allFeatureRoutings, globalRouting } from '../models/routing';
import { useTheme } from '../theme/ThemeProvider';
import { THEMES } from '../theme/palettes';
import { hasNativeDesktopBridge } from '../lib/commands';
import {
  activePreset,
  baselineText,
  choose,
  formatDuration,
  formatSize,
  formatTime,
  indexDiagnosis,
  PANELS,
  PRESETS,
  resolvePlace,
  ROUTING_MODES,
  SOURCE_KINDS,
  withOverride,
} from './model';
import { ModelSetup } from './ModelSetup';
import { PaperEngineSettings } from './PaperEngineSettings';
import { StoragePanel } from './StoragePanel';
import { Btn, Card, Chip, Field, Switch, useActionRunner, type Run } from './ui';
import { UpdatePanel } from './UpdateProvider';

type Json = Record<string, unknown>;
const str = (v: unknown) => (typeof v === 'string' ? v : '');

export interface AnnotationForm {
  targetType: 'ARTICLE' | 'PAPER';
  targetId: string;
  blockId: string;
  selectedText: string;
  note: string;
}

export function SettingsSection() {
  const shell = useDesktopShell();
  const [params, setParams] = useSearchParams();
  const place = resolvePlace(params);
  const { busy, run } = useActionRunner();
  const [annotation, setAnnotation] = useState<AnnotationForm>({ targetType: 'ARTICLE', targetId: 'art-1', blockId: 'p0', selectedText: '', note: '' });
  const go = (level: 'panel' | 'subtab' | 'thirdTab', id: string) => setParams(choose(params, level, id));
  const s = shell.storage;

  return (
    <div className="flex flex-col gap-3" data-testid="section-settings" data-panel={place.panel.id} data-subtab={place.subtab.id} data-third={place.third}>
      <div className="flex flex-wrap items-center gap-2" data-testid="settings-toolbar">
        <input className="min-w-60 flex-1 rounded border bg-transparent px-2 py-1 text-sm" placeholder="搜索设置、模型、同步、扩展桥..." />
        <Chip>Queue {shell.syncQueueDepth}</Chip>
        <Chip>guest</Chip>
        <Chip>{formatTime(shell.lastSyncedAt)}</Chip>
        <Chip>
          {formatSize(s.usedBytes)} / {formatSize(s.availableBytes)}
        </Chip>
        <Switch label="飞行模式" testId="settings-air-gapped" checked={shell.airGapped} onChange={shell.setAirGapped} />
      </div>
      <div className="rounded-xl border p-3">
        <div className="flex flex-wrap gap-2">
          <PanelButtons active={place.panel.id} pick={(id) => go('panel', id)} />
        </div>
        <div className="mt-2 flex flex-wrap gap-2">
          {place.panel.subtabs.map((st) => (
            <button
              key={st.id}
              data-testid={`settings-subtab-${st.id}`}
              aria-pressed={st.id === place.subtab.id}
              className={`rounded-lg border px-3 py-1 text-left text-sm ${st.id === place.subtab.id ? 'border-[hsl(var(--primary))]' : ''}`}
              onClick={() => go('subtab', st.id)}
            >
              <div>{st.label}</div>
              <div className="text-xs opacity-60">{place.panel.caption}</div>
            </button>
          ))}
        </div>
      </div>
      <div className="grid gap-3" style={{ gridTemplateColumns: '210px minmax(0,1fr)' }}>
        <div className="flex flex-col gap-1">
          {place.subtab.third.map((t, i) => (
            <button
              key={t.id}
              data-testid={`settings-third-${t.id}`}
              aria-pressed={t.id === place.third}
              className={`rounded-lg px-2 py-1 text-left text-sm ${t.id === place.third ? 'bg-[hsl(var(--primary)/0.15)]' : ''}`}
              onClick={() => go('thirdTab', t.id)}
            >
              <span className="mr-2 opacity-60">{i + 1}</span>
              {t.label}
            </button>
          ))}
        </div>
        <div className="min-w-0" data-testid="settings-content">
          {place.panel.id === 'ai-models' && place.subtab.id === 'cloud' && <CloudProvider id={place.third === 'anthropic' ? 'anthropic' : 'openai'} />}
          {place.panel.id === 'ai-models' && place.subtab.id === 'local' && <LocalModels third={place.third} busy={busy} run={run} />}
          {place.panel.id === 'storage-sync' && <StoragePanel third={place.third} busy={busy} run={run} annotation={annotation} setAnnotation={setAnnotation} />}
          {place.panel.id === 'local-vault' && place.subtab.id === 'viewpoints' && <VaultViewpoints third={place.third} busy={busy} run={run} />}
          {place.panel.id === 'local-vault' && place.subtab.id === 'annotations' && (
            <VaultAnnotations third={place.third} busy={busy} run={run} form={annotation} setForm={setAnnotation} />
          )}
          {place.panel.id === 'preferences' && <PreferencesView third={place.third} />}
        </div>
      </div>
    </div>
  );
}

function PanelButtons({ active, pick }: { active: string; pick(id: string): void }) {
  return (
    <>
      {PANELS.map(({ id, label }) => (
        <button
          key={id}
          data-testid={`settings-panel-${id}`}
          aria-pressed={id === active}
          className={`rounded-lg px-3 py-1 text-sm ${id === active ? 'bg-[hsl(var(--primary))] text-[hsl(var(--primary-foreground))]' : 'border'}`}
          onClick={() => pick(id)}
        >
          {label}
        </button>
      ))}
    </>
  );
}

const PROVIDERS = {
  openai: { title: 'OpenAI', caption: '云端模型主路由，支持自定义 API Base URL。', keyForm: 'sk-...' },
  anthropic: { title: 'Anthropic', caption: '作为第二路云端供应商，避免 Sync 后的推理路径被单点绑定。', keyForm: 'sk-ant-...' },
};

function CloudProvider({ id }: { id: 'openai' | 'anthropic' }) {
  const shell = useDesktopShell();
  const p = shell.aiProviders[id];
  const info = PROVIDERS[id];
  const set = (patch: Json) => shell.updateAiProvider(id, patch);
  return (
    <Card title={info.title} caption={info.caption} testId={`provider-${id}`}>
      <Switch label="启用" testId={`provider-${id}-enabled`} checked={p.enabled === true} onChange={(v) => set({ enabled: v })} />
      <Field label="API Base URL" testId={`provider-${id}-base-url`} value={str(p.baseUrl)} onChange={(v) => set({ baseUrl: v })} />
      <Field label="API Key" type="password" placeholder={info.keyForm} testId={`provider-${id}-key`} value={str(p.apiKey)} onChange={(v) => set({ apiKey: v })} />
      <Field label="Default Model" testId={`provider-${id}-model`} value={str(p.model)} onChange={(v) => set({ model: v })} />
    </Card>
  );
}

function LocalModels({ third, busy, run }: { third: string; busy: string | null; run: Run }) {
  const shell = useDesktopShell();
  const local = shell.aiProviders.local;
  const [status, setStatus] = useState<IndexStatus | null>(null);
  const dbPath = shell.storage.dbPath;
  const { library } = shell;
  useEffect(() => {
    let live = true;
    loadIndexStatus(library)
      .then((v) => live && setStatus(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [library, dbPath]);
  const setLocal = (patch: Json) => shell.updateAiProvider('local', patch);

  if (third === 'model') {
    const embeddings = local.supportsEmbeddings === true;
    return (
      <Card title="本地模型" caption="探测会查看本机回环端口 11434（Ollama）与 1234（LM Studio）。" testId="local-model">
        <div className="flex items-center gap-2">
          <Chip on={local.detected === true}>{str(local.providerLabel) || '未探测到本地模型服务'}</Chip>
          <Switch label="启用本地模型" testId="local-enabled" checked={local.enabled === true} onChange={(v) => setLocal({ enabled: v })} />
        </div>
        <Field label="本地接口" testId="local-endpoint" value={str(local.endpoint)} onChange={(v) => setLocal({ endpoint: v })} />
        <Field label="优先模型" testId="local-model-name" value={str(local.model)} onChange={(v) => setLocal({ model: v })} />
        <div>
          <Btn
            testId="local-probe"
            disabled={busy === 'probe'}
            onClick={() =>
              void run('probe', async () => {
                setLocal({ isChecking: true });
                const r = await detectLocalModel(local);
                setLocal({ ...r.local, isChecking: false });
                return r;
              })
            }
          >
            探测本地模型
          </Btn>
        </div>
        <Field
          label="Embedding 模型"
          placeholder="nomic-embed-text / text-embedding-3-small"
          testId="local-embedding-model"
          value={str(local.embeddingModel)}
          onChange={(v) => setLocal({ embeddingModel: v })}
        />
        <Chip>{embeddings ? str(local.embeddingProviderLabel) : '当前 provider 未开启 embedding'}</Chip>
        <div className="text-xs opacity-70">
          上次探测：{formatTime(str(local.lastCheckedAt) || null)} · 当前检索语义重排：
          {embeddings ? `${str(local.embeddingProviderLabel)} · ${str(local.embeddingModel) || '未配置模型'}` : '未启用，本地检索将回退到内置索引向量。'}
        </div>
      </Card>
    );
  }
  if (third === 'assets') {
    const asset = (title: string, label: unknown, ready: unknown, on: string, off: string, path: unknown, none: string) => (
      <Card title={title} key={title}>
        <div className="flex items-center gap-2 text-sm">
          <span>{str(label)}</span>
          <Chip on={ready === true}>{ready === true ? on : off}</Chip>
        </div>
        <div className="break-all text-xs opacity-70">{str(path) || none}</div>
      </Card>
    );
    return (
      <Card title="本地资产" caption="检查本地向量扩展、embedding 模型和 tokenizer 是否可用。" testId="local-assets">
        {asset('sqlite-vec Asset', local.sqliteVecLabel, local.sqliteVecReady, '扩展已就绪', '未检测到扩展', local.sqliteVecPath,
          '当前未配置 sqlite-vec 路径。可通过 ZELTO_SQLITE_VEC_PATH / SQLITE_VEC_PATH、系统路径或 bundle 资源目录提供。')}
        {asset('ORT Embedding Asset', local.ortModelLabel, local.ortModelReady, '资产已就绪', '未检测到资产', local.ortModelPath,
          '当前未配置 ORT 模型路径。可通过 ZELTO_ORT_MODEL_PATH / ORT_MODEL_PATH 或 bundle 资源目录提供。')}
        {asset('ORT Tokenizer Asset', local.ortTokenizerLabel, local.ortTokenizerReady, '词表已就绪', '未检测到词表', local.ortTokenizerPath,
          '当前未配置 ORT tokenizer 路径。可通过 ZELTO_ORT_TOKENIZER_PATH / ORT_TOKENIZER_PATH 提供，或与模型同目录自动匹配。')}
      </Card>
    );
  }
  if (third === 'rag') {
    const diag = status ? indexDiagnosis(status, local) : null;
    return (
      <Card title="本地索引" testId="local-rag">
        <div className="flex gap-2">
          <Btn
            testId="rag-refresh"
            disabled={busy === 'rag-refresh'}
            onClick={() =>
              void run('rag-refresh', async () => {
                setStatus(await loadIndexStatus(library));
              }, { title: () => '本地索引状态已刷新', failure: '无法刷新本地索引状态' })
            }
          >
            刷新状态
          </Btn>
          <Btn
            testId="rag-rebuild"
            disabled={busy === 'rag-rebuild'}
            onClick={() =>
              void run('rag-rebuild', async () => {
                const v = await rebuildIndex(library);
                setStatus(v);
                return v;
              }, { title: () => '本地索引已重建', description: (v) => `${v.engine} · ${v.vectorCount}/${v.sourceCount}`, failure: '无法重建本地索引' })
            }
          >
            重建索引
          </Btn>
        </div>
        {status && (
          <>
            <div className="grid grid-cols-4 gap-2 text-sm" data-testid="rag-figures">
              <div>引擎 <b data-testid="rag-engine">{status.engine}</b></div>
              <div>来源数 <b data-testid="rag-sources">{status.sourceCount}</b></div>
              <div>向量数 <b>{status.vectorCount}</b></div>
              <div>维度 <b>{status.embeddingDim}</b></div>
            </div>
            <div className="flex gap-3 text-xs">
              {SOURCE_KINDS.map(([k, label]) => (
                <span key={k}>
                  {label} {status.sourceBreakdown[k]}
                </span>
              ))}
            </div>
            {diag && (
              <div className="rounded-lg border p-2 text-xs" data-testid="rag-diagnosis">
                <div className="font-medium">索引诊断 · {diag.title}</div>
                {diag.notes.map((n) => (
                  <div key={n}>{n}</div>
                ))}
              </div>
            )}
            <div className="text-xs opacity-70">
              最近索引时间：{formatTime(status.indexedAt)} · 最近重建耗时：{formatDuration(status.rebuildDurationMs)}
            </div>
          </>
        )}
      </Card>
    );
  }
  if (third === 'routing') return <Routing />;
  return (
    <div className="flex flex-col gap-3">
      <ModelSetup busy={busy} run={run} />
      <PaperEngineSettings />
    </div>
  );
}

function Routing() {
  const shell = useDesktopShell();
  const p = shell.preferences;
  const overrides = p.featureModelOverrides ?? {};
  return (
    <Card title="模型路由" caption="定义桌面端在本地模型与云端模型之间的默认优先级。飞行模式会强制切到仅本地。" testId="routing">
      <div className="grid grid-cols-3 gap-2">
        {ROUTING_MODES.map((m) => (
          <button
            key={m.id}
            data-testid={`routing-mode-${m.id}`}
            aria-pressed={p.modelRoutingMode === m.id}
            className={`rounded-lg border p-2 text-left text-sm ${p.modelRoutingMode === m.id ? 'border-[hsl(var(--primary))]' : ''}`}
            onClick={() => shell.updatePreferences({ modelRoutingMode: m.id })}
          >
            <div className="font-medium">{m.label}</div>
            <div className="text-xs opacity-70">{m.description}</div>
          </button>
        ))}
      </div>
      <div className="text-sm">
        当前生效路由：<span data-testid="routing-global">{globalRouting(shell).label}</span>
      </div>
      <div className="font-medium">按功能路由覆盖</div>
      {allFeatureRoutings(shell).map((f) => (
        <div key={f.id} className="flex items-center gap-2 text-sm" data-testid={`routing-feature-${f.id}`}>
          <div className="min-w-0 flex-1">
            <div>
              {f.label} {overrides[f.id] && <Chip>覆盖</Chip>}
            </div>
            <div className="text-xs opacity-60">{f.description}</div>
          </div>
          <select
            className="rounded border bg-transparent px-1 py-0.5"
            value={overrides[f.id] ?? p.modelRoutingMode}
            onChange={(e) => {
              shell.updatePreferences({ featureModelOverrides: withOverride(overrides, p.modelRoutingMode, f.id, e.target.value as RoutingMode) });
            }}
          >
            {ROUTING_MODES.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
          <span className="w-56 text-xs opacity-70">{f.routing.label}</span>
        </div>
      ))}
      <div>
        <Btn testId="routing-reset" onClick={() => shell.updatePreferences({ featureModelOverrides: {} })}>
          重置全部为全局设定
        </Btn>
      </div>
    </Card>
  );
}

function VaultViewpoints({ third, busy, run }: { third: string; busy: string | null; run: Run }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const [draft, setDraft] = useState('');
  const [isPrivate, setPrivate] = useState(false);
  const desktop = hasNativeDesktopBridge();
  if (third === 'create')
    return (
      <Card title="本地观点" caption={shell.storage.dbPath} testId="vault-viewpoint-create">
        <Chip>{desktop ? 'SQLite' : '浏览器本地存储'}</Chip>
        <label className="flex flex-col gap-1 text-sm">
          <span className="text-xs opacity-70">本地观点内容</span>
          <textarea className="min-h-24 rounded border bg-transparent p-2" data-testid="vault-viewpoint-draft" placeholder="写一条本地观点。" value={draft} onChange={(e) => setDraft(e.target.value)} />
        </label>
        <Switch label="仅本地可见" checked={isPrivate} onChange={setPrivate} />
        <div className="flex gap-2">
          <Btn
            primary
            testId="vault-viewpoint-save"
            disabled={busy === 'local-save' || draft.trim() === ''}
            onClick={() =>
              void run(
                'local-save',
                async () => {
                  if (!draft.trim()) throw new Error('请输入观点内容');
                  const v = await shell.createLocalViewpoint({ content: draft.trim(), isPrivate, sourceType: 'MANUAL', sourceId: 'local-vault' });
                  setDraft('');
                  return v;
                },
                { title: () => '本地观点已写入', description: (v) => `${v.id} · ${desktop ? 'SQLite' : 'Browser fallback'} · ${v.syncStatus}`, failure: '无法写入本地观点' },
              )
            }
          >
            写入本地观点
          </Btn>
          <Btn
            disabled={busy === 'local-refresh'}
            onClick={() =>
              void run('local-refresh', () => shell.refreshLocalViewpoints(), {
                title: () => '本地观点列表已刷新',
                description: () => (desktop ? '当前数据来自本地 SQLite。' : '当前数据来自 browser fallback 本地存储。'),
                failure: '无法刷新本地观点列表',
              })
            }
          >
            刷新本地列表
          </Btn>
        </div>
      </Card>
    );
  const list = shell.localViewpoints;
  return (
    <Card title={`观点队列 ${list.length}`} testId="vault-viewpoint-queue">
      {shell.isLocalViewpointsLoading ? (
        <div>正在读取本地观点列表...</div>
      ) : list.length === 0 ? (
        <div className="text-sm opacity-70">还没有本地观点。先在左侧写入一条。</div>
      ) : (
        list.map((v) => {
          const route = recordRoute(v, shell.localAnnotations);
          return (
            <div key={v.id} className="rounded-lg border p-2 text-sm" data-testid="vault-viewpoint">
              <div className="flex gap-2 text-xs">
                <Chip>{v.syncStatus}</Chip>
                <Chip>{v.isPrivate ? '仅本地' : '可同步'}</Chip>
                <span>{v.sourceType ?? ''}</span>
              </div>
              <div className="mt-1 whitespace-pre-wrap">{v.content}</div>
              <div className="text-xs opacity-60">ID: {v.id}</div>
              <div className="text-xs opacity-60">Updated: {formatTime(v.updatedAt)}</div>
              <div className="text-xs opacity-60">Version: {v.versionHash}</div>
              <div className="mt-1 flex gap-2">
                <Btn onClick={() => navigate(`/desktop/viewpoints?viewpoint=${encodeURIComponent(v.id)}`)}>打开观点详情</Btn>
                {v.sourceType && (
                  <Btn onClick={() => (route && route !== '/desktop/viewpoints' ? navigate(route) : undefined)} disabled={!route || route === '/desktop/viewpoints'}>
                    {route && route !== '/desktop/viewpoints' ? '打开来源' : '当前观点暂时没有更精确的来源入口'}
                  </Btn>
                )}
              </div>
            </div>
          );
        })
      )}
    </Card>
  );
}

function VaultAnnotations(props: { third: string; busy: string | null; run: Run; form: AnnotationForm; setForm(f: AnnotationForm): void }) {
  const { third, busy, run, form, setForm } = props;
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const set = (patch: Partial<AnnotationForm>) => setForm({ ...form, ...patch });
  const complete = form.targetId.trim() !== '' && form.blockId.trim() !== '' && form.note.trim() !== '';
  if (third === 'create')
    return (
      <Card title="本地批注" testId="vault-annotation-create">
        <select className="w-40 rounded border bg-transparent px-1 py-0.5 text-sm" value={form.targetType} onChange={(e) => set({ targetType: e.target.value as AnnotationForm['targetType'] })}>
          <option value="ARTICLE">ARTICLE</option>
          <option value="PAPER">PAPER</option>
        </select>
        <Field label="Target ID" value={form.targetId} onChange={(v) => set({ targetId: v })} />
        <Field label="Block ID" value={form.blockId} onChange={(v) => set({ blockId: v })} />
        <Field label="Selected Text" value={form.selectedText} onChange={(v) => set({ selectedText: v })} />
        <Field label="Note" testId="vault-annotation-note" placeholder="为某个 block 记录本地批注。" value={form.note} onChange={(v) => set({ note: v })} />
        <div className="flex gap-2">
          <Btn
            primary
            testId="vault-annotation-save"
            disabled={busy === 'annotation-save' || !complete}
            onClick={() =>
              void run(
                'annotation-save',
                async () => {
                  if (!complete) throw new Error('请补全 targetId、blockId 和 note');
                  const a = await shell.createLocalAnnotation({
                    targetType: form.targetType,
                    targetId: form.targetId.trim(),
                    blockId: form.blockId.trim(),
                    selectedText: form.selectedText,
                    note: form.note.trim(),
                    sourceType: 'MANUAL',
                    sourceId: 'local-vault',
                  });
                  set({ note: '' });
                  return a;
                },
                { title: () => '本地 annotation 已写入', description: (a) => `${a.id} · ${a.syncStatus} · ${a.targetType}/${a.targetId}`, failure: '无法写入本地 annotation' },
              )
            }
          >
            写入本地 annotation
          </Btn>
          <Btn
            disabled={busy === 'annotation-refresh'}
            onClick={() => void run('annotation-refresh', () => shell.refreshLocalAnnotations(), { title: () => '本地 annotation 列表已刷新', failure: '无法刷新本地 annotation 列表' })}
          >
            刷新 annotation 列表
          </Btn>
        </div>
      </Card>
    );
  const list = shell.localAnnotations;
  return (
    <Card title={`批注队列 ${list.length}`} testId="vault-annotation-queue">
      {shell.isLocalAnnotationsLoading ? (
        <div>正在读取本地 annotation 列表...</div>
      ) : list.length === 0 ? (
        <div className="text-sm opacity-70">还没有本地批注。先在左侧写一条。</div>
      ) : (
        list.map((a) => {
          const route = a.sourceType ? recordRoute(a) : null;
          return (
            <div key={a.id} className="rounded-lg border p-2 text-sm" data-testid="vault-annotation">
              <div className="flex gap-2 text-xs">
                <Chip>{a.syncStatus}</Chip>
                <span>
                  {a.targetType}/{a.targetId}
                </span>
                <span>#{a.blockId}</span>
                <span>{a.sourceType ?? 'UNKNOWN'}</span>
              </div>
              {a.selectedText && <blockquote className="mt-1 border-l-2 pl-2 opacity-80">“{a.selectedText}”</blockquote>}
              <div>{a.note}</div>
              <div className="text-xs opacity-60">ID: {a.id}</div>
              <div className="text-xs opacity-60">Updated: {formatTime(a.updatedAt)}</div>
              <div className="text-xs opacity-60">Version: {a.versionHash}</div>
              <div className="mt-1 flex gap-2">
                <Btn onClick={() => navigate(readerRoute(a.targetId, a.blockId))} disabled={!a.targetId}>
                  {a.targetId ? '打开对象详情' : '当前批注暂时没有可打开的对象详情'}
                </Btn>
                <Btn onClick={() => route && navigate(route)} disabled={!route}>
                  {route ? '打开来源' : '当前批注暂时没有更精确的来源入口'}
                </Btn>
              </div>
            </div>
          );
        })
      )}
    </Card>
  );
}

function PreferencesView({ third }: { third: string }) {
  const shell = useDesktopShell();
  const { theme, setTheme } = useTheme();
  const p = shell.preferences;
  const set = (patch: Partial<Preferences>) => shell.updatePreferences(patch);
  const choice = <K extends keyof Preferences>(key: K, options: Array<[Preferences[K], string]>) => (
    <div className="flex gap-2" data-testid={`pref-${String(key)}`}>
      {options.map(([v, label]) => (
        <button
          key={String(v)}
          data-testid={`pref-${String(key)}-${String(v)}`}
          aria-pressed={p[key] === v}
          className={`rounded-lg border px-3 py-1 text-sm ${p[key] === v ? 'border-[hsl(var(--primary))] text-[hsl(var(--primary))]' : ''}`}
          onClick={() => set({ [key]: v } as Partial<Preferences>)}
        >
          {label}
        </button>
      ))}
    </div>
  );
  if (third === 'baseline') {
    const m = shell.migrationInfo;
    return (
      <Card title="主权基线" testId="pref-baseline">
        <div className="flex gap-2">
          <Chip>Schema v{m.schemaVersion}</Chip>
          <Chip>{m.migrated ? '已自动迁移旧配置' : '当前已是最新基线'}</Chip>
        </div>
        <div className="grid grid-cols-3 gap-2 text-xs">
          <Card title="Air-Gapped">默认关闭，需要时再显式切到仅本地。</Card>
          <Card title="Background Sync">默认开启，飞行模式下也不会绕过远端写阻断。</Card>
          <Card title="Model Routing">默认本地优先，飞行模式下强制退到仅本地。</Card>
        </div>
        <div className="text-sm">{baselineText(m)}</div>
      </Card>
    );
  }
  if (third === 'presets') {
    const active = activePreset(shell);
    return (
      <Card title="主权预设" testId="pref-presets">
        <div data-testid="preset-current">当前预设：{active?.label ?? '自定义'}</div>
        <div className="grid grid-cols-3 gap-2">
          {PRESETS.map((pr) => (
            <button
              key={pr.id}
              data-testid={`preset-${pr.id}`}
              aria-pressed={active?.id === pr.id}
              className={`rounded-lg border p-2 text-left text-sm ${active?.id === pr.id ? 'border-[hsl(var(--primary))]' : ''}`}
              onClick={() => {
                shell.setAirGapped(pr.airGapped);
                shell.updatePreferences(pr.preferences);
                toastPreset(pr.label, pr.description);
              }}
            >
              <div className="font-medium">{pr.label}</div>
              <div className="text-xs opacity-70">{pr.description}</div>
              <div className="mt-1 text-xs">
                {pr.airGapped ? 'Air-Gapped' : 'Cloud Lane'} · {pr.preferences.backgroundSyncEnabled ? 'Background Sync On' : 'Background Sync Off'} ·{' '}
                {pr.preferences.modelRoutingMode} · {pr.preferences.updateChannel}
              </div>
            </button>
          ))}
        </div>
      </Card>
    );
  }
  if (third === 'language')
    return (
      <Card title="语言" testId="pref-language-card">
        {choice('language', [
          ['zh-CN', '中文'],
          ['en-US', 'English'],
        ])}
      </Card>
    );
  if (third === 'updates')
    return (
      <Card title="更新策略" testId="pref-updates">
        {choice('updateChannel', [
          ['silent', '静默下载'],
          ['prompt', '仅提示'],
          ['off', '关闭检查'],
        ])}
        <UpdatePanel />
      </Card>
    );
  if (third === 'mode')
    return (
      <Card title="界面模式" testId="pref-mode">
        {choice('themeMode', [
          ['system', '自动'],
          ['dark', 'Dark'],
          ['light', 'Light'],
        ])}
      </Card>
    );
  if (third === 'theme')
    return (
      <Card title="主题风格" testId="pref-theme">
        <div className="grid grid-cols-2 gap-2">
          {THEMES.map((th) => (
            <button key={th.id} data-testid={`theme-${th.id}`} aria-pressed={theme === th.id} className="flex items-center gap-2 rounded-lg border p-2 text-left text-sm" onClick={() => setTheme(th.id)}>
              <span className="h-3 w-3 rounded-full" data-theme-dot={th.light} style={{ background: 'hsl(var(--primary))' }} />
              <span className="h-3 w-3 rounded-full" data-theme-dot={th.dark} style={{ background: 'hsl(var(--accent))' }} />
              <span className="flex-1">
                {th.label} <span className="text-xs opacity-60">{th.labelEn}</span>
              </span>
              {theme === th.id && <span>✓</span>}
            </button>
          ))}
        </div>
      </Card>
    );
  const SWITCHES: Record<string, [keyof Preferences, string, string]> = {
    notifications: ['notifications', '通知提醒', '同步状态、后台探测与危险操作结果'],
    focusMode: ['focusMode', '专注模式', '切到更专注的桌面阅读界面'],
    commandPaletteEnabled: ['commandPaletteEnabled', '命令面板', '允许全局 Cmd/Ctrl + K 调起桌面动作'],
  };
  const sw = SWITCHES[third] ?? SWITCHES.notifications;
  return (
    <Card title={sw[1]} caption={sw[2]} testId="pref-behavior">
      <Switch label={sw[1]} testId={`pref-switch-${sw[0]}`} checked={p[sw[0]] === true} onChange={(v) => set({ [sw[0]]: v } as Partial<Preferences>)} />
    </Card>
  );
}

function toastPreset(label: string, description: string) {
  toast('主权预设已应用', { description: `${label} · ${description}` });
}
