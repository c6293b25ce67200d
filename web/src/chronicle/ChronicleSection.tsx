// The chronicle section: the remote service's people (an index, and one person's profile,
// timeline and works) and a research desk that writes local notes as viewpoints or flashcards.
// Without a remote service the index is empty and a person page stays blank.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { errorText, toast } from '../frame/toast';
import { loadRemotePerson, loadRemotePersons } from '../lib/remote';
import { useRemoteOptions } from '../reader/remoteQueries';
import { activeEvent, appendToDraft, eventCitation, eventDraft, normalizePeople, normalizePerson, type Person } from './chronicle';

const btn = 'rounded border px-2 py-0.5 text-xs disabled:opacity-50';
const grouped = new Intl.NumberFormat('en-US');

export function ChronicleSection({ personId }: { personId?: string }) {
  return personId ? <PersonPage id={personId} /> : <PeopleIndex />;
}

function PeopleIndex() {
  const opts = useRemoteOptions();
  const navigate = useNavigate();
  const q = useQuery({
    queryKey: ['desktop-chronicle-people'],
    queryFn: async () => normalizePeople(await loadRemotePersons(opts)),
    enabled: opts.enabled,
    retry: false,
  });
  const people = (opts.enabled && !q.error ? (q.data ?? []) : []).filter((p) => p.events.length > 0);
  return (
    <div className="flex flex-col gap-4" data-testid="section-chronicle">
      <header className="rounded-xl border p-4">
        <div className="text-xs opacity-60">Chronicle Dossier</div>
        <h2 className="text-lg font-semibold">人物编年</h2>
        <p className="text-sm opacity-70">在时间线、作品与观点之间组织人物线索。</p>
        <div className="mt-2 flex gap-2 text-xs">
          {['人物档案', '时间线事件', '代表作品', '高频观点'].map((l) => (
            <span key={l} className="rounded border px-2">{l}</span>
          ))}
        </div>
      </header>
      <section className="rounded-xl border p-4" data-testid="chronicle-index">
        <div className="flex items-center gap-2">
          <div>
            <div className="text-xs opacity-60">Thinker Index</div>
            <h3 className="font-semibold">人物索引</h3>
          </div>
          <span className="ml-auto text-xs opacity-70" data-testid="chronicle-count">{`${people.length} thinkers`}</span>
        </div>
        <div className="mt-2 grid grid-cols-3 gap-2">
          {people.map((p) => (
            <button key={p.id} className="rounded-xl border p-3 text-left text-sm" onClick={() => navigate(`/desktop/chronicle/${encodeURIComponent(p.id)}`)} data-person-id={p.id}>
              <div className="font-medium">{p.name}</div>
              <div className="text-xs opacity-70">{`${p.title} · ${p.location}`}</div>
              <p className="mt-1 line-clamp-3 text-xs">{p.bio}</p>
              <div className="mt-1 text-xs opacity-60">{`${p.stats.articles} 文章`} {`${p.stats.viewpoints} 观点`}</div>
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}

function PersonPage({ id }: { id: string }) {
  const opts = useRemoteOptions();
  const q = useQuery({
    queryKey: ['desktop-chronicle-person', id],
    queryFn: async () => normalizePerson(await loadRemotePerson(id, opts)),
    enabled: opts.enabled,
    retry: false,
  });
  const navigate = useNavigate();
  const person = opts.enabled && !q.error ? (q.data ?? null) : null;
  return (
    <div className="flex flex-col gap-4" data-testid="section-chronicle">
      <div className="flex items-center gap-2">
        <span className="text-xs opacity-60">Desktop Chronicle Detail</span>
        {person && <h2 className="text-lg font-semibold">{person.name}</h2>}
        <button className={`${btn} ml-auto`} onClick={() => navigate('/desktop/chronicle')} data-testid="chronicle-back">返回人物列表</button>
      </div>
      {person && <PersonDetail person={person} />}
    </div>
  );
}

function PersonDetail({ person }: { person: Person }) {
  const shell = useDesktopShell();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const event = activeEvent(person, params.get('event'));
  const [draft, setDraft] = useState(() => eventDraft(person, event));
  const [saving, setSaving] = useState(false);
  useEffect(() => setDraft(eventDraft(person, event)), [person.id, person.name, event?.year, event?.text]); // eslint-disable-line react-hooks/exhaustive-deps
  const blank = draft.trim() === '';

  const save = async () => {
    if (blank) {
      toast.error('请输入研究笔记内容');
      return;
    }
    setSaving(true);
    try {
      await shell.createLocalViewpoint({
        content: draft.trim(),
        isPrivate: true,
        sourceType: 'PERSON_RESEARCH',
        sourceId: event ? `${person.id}:${event.year}` : person.id,
        citations: event ? [eventCitation(person, event)] : [],
      });
      toast('人物研究笔记已写入本地观点');
    } catch (e) {
      const m = errorText(e, '');
      if (m) toast.error('写入失败', { description: m });
      else toast.error('无法写入人物研究笔记');
    } finally {
      setSaving(false);
    }
  };
  const card = async () => {
    if (!event) {
      toast.error('先整理一条研究笔记');
      return;
    }
    try {
      await shell.createLocalFlashcard({
        front: `${person.name} 在 ${event.year} 的关键事件是什么？`,
        back: draft.trim(),
        source: `Chronicle Research · ${person.name}`,
        sourceType: 'PERSON_RESEARCH',
        sourceId: `${person.id}:${event.year}`,
        level: 1,
        daysUntilReview: 0,
      });
      toast('研究笔记已写入本地闪卡');
    } catch (e) {
      const m = errorText(e, '');
      if (m) toast.error('无法生成闪卡', { description: m });
      else toast.error('当前研究笔记暂时无法写入本地闪卡');
    }
  };

  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,24rem)] gap-4" data-testid="chronicle-person" data-person-id={person.id}>
      <div className="flex flex-col gap-3">
        <section className="rounded-xl border p-4 text-sm" data-testid="chronicle-profile">
          <div className="text-lg font-semibold">{person.name}</div>
          <div className="opacity-70">{person.title} {person.location}</div>
          <p className="mt-1">{person.bio}</p>
          <div className="mt-1 flex flex-wrap gap-1">
            {person.tags.map((t) => (
              <span key={t} className="rounded border px-1 text-xs">{t}</span>
            ))}
          </div>
          <div className="mt-2 text-xs opacity-60">Stats</div>
          <div className="grid grid-cols-4 gap-2 text-xs">
            {([['文章', person.stats.articles], ['观点', person.stats.viewpoints], ['书单', person.stats.playlists], ['关注者', person.stats.followers]] as const).map(([l, n]) => (
              <div key={l}>
                <div className="opacity-60">{l}</div>
                <div>{n}</div>
              </div>
            ))}
          </div>
        </section>
        <section className="rounded-xl border p-4 text-sm" data-testid="chronicle-timeline">
          <h3 className="font-semibold">Timeline</h3>
          <ul className="mt-1 flex flex-col gap-1">
            {person.events.map((e) => (
              <li key={e.year}>
                <button className={`w-full rounded border p-2 text-left ${e.year === event?.year ? 'bg-[hsl(var(--muted))]' : ''}`}
                  onClick={() => navigate(`/desktop/chronicle/${encodeURIComponent(person.id)}?event=${encodeURIComponent(e.year)}`)} data-event-year={e.year}>
                  <span className="font-medium">{e.year}</span> <span>{e.text}</span>
                </button>
              </li>
            ))}
          </ul>
          <h3 className="mt-3 font-semibold">Representative Works</h3>
          <ul className="mt-1 flex flex-col gap-1">
            {person.publications.map((p, i) => (
              <li key={i}>
                <div>{p.title}</div>
                <div className="text-xs opacity-60">{`${p.type} · ${grouped.format(p.reads)} reads`}</div>
              </li>
            ))}
          </ul>
        </section>
      </div>
      <section className="flex flex-col gap-2 rounded-xl border p-4 text-sm" data-testid="chronicle-desk">
        <div className="flex items-center gap-2">
          <div>
            <div className="text-xs opacity-60">Research Desk</div>
            <h3 className="font-semibold">桌面研究台</h3>
          </div>
          <span className="ml-auto text-xs opacity-70">{`${shell.localViewpoints.length} local notes`}</span>
        </div>
        {event && (
          <div className="rounded border p-2" data-testid="chronicle-active-event">
            <div className="font-medium">{event.year}</div>
            <div>{event.text}</div>
          </div>
        )}
        <div className="text-xs opacity-60">人物公开观点</div>
        {person.topViewpoints.slice(0, 2).map((v, i) => (
          <div key={i} className="rounded border p-2">
            <div>{v.content}</div>
            <div className="flex items-center text-xs opacity-70">
              <span>{`${v.likes} likes`}</span>
              <button className={`${btn} ml-auto`} onClick={() => setDraft((d) => appendToDraft(d, `观点摘录：${v.content}`))} data-testid="chronicle-insert-viewpoint">插入研究笔记</button>
            </div>
          </div>
        ))}
        <div className="text-xs opacity-60">人物作品线索</div>
        {person.publications.slice(0, 2).map((p, i) => (
          <div key={i} className="flex items-center rounded border p-2">
            <span>{p.title}</span>
            <button className={`${btn} ml-auto`} onClick={() => setDraft((d) => appendToDraft(d, `作品线索：${p.title}（${p.type}）`))} data-testid="chronicle-insert-work">插入研究笔记</button>
          </div>
        ))}
        <textarea value={draft} onChange={(e) => setDraft(e.target.value)}
          onKeyDown={(e) => {
            if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') {
              e.preventDefault();
              if (!saving) void save();
            }
          }}
          className="h-40 rounded border bg-transparent p-2" data-testid="chronicle-draft" />
        <div className="flex flex-wrap gap-2">
          <button className={btn} disabled={saving || blank} onClick={() => void save()} data-testid="chronicle-save">{saving ? '写入中...' : '保存本地研究笔记'}</button>
          <button className={btn} disabled={blank} onClick={() => void card()} data-testid="chronicle-flashcard">生成闪卡</button>
          <button className={btn} onClick={() => navigate('/desktop/viewpoints')} data-testid="chronicle-viewpoints">前往观点库</button>
        </div>
      </section>
    </div>
  );
}
