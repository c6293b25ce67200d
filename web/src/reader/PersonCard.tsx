// The profile card of a person named in the text view: the remote service's profile over what
// the payload knows, with an avatar from the e-mail address when the profile has no picture.
import { useEffect, useRef } from 'react';
import type { KnownPerson } from './deepLinks';
import { useRemotePerson } from './remoteQueries';

export function PersonCard({ person, at, onClose }: { person: KnownPerson; at: DOMRect; onClose: () => void }) {
  const { profile, loading, failed } = useRemotePerson(person);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('mousedown', onDown);
    };
  }, [onClose]);
  if (!profile) return null;
  // Below the name, kept 12 px inside the window.
  const width = 320;
  const left = Math.max(12, Math.min(at.left, window.innerWidth - width - 12));
  const top = Math.min(at.bottom + 8, Math.max(12, window.innerHeight - 220));
  return (
    <div ref={box} data-person-card={profile.id} className="fixed z-50 flex flex-col gap-2 rounded-xl border bg-[hsl(var(--popover))] p-3 text-sm shadow-lg" style={{ left, top, width }}>
      <div className="flex items-center gap-3">
        {profile.avatarUrl ? (
          <img className="h-12 w-12 rounded-full border object-cover" src={profile.avatarUrl} alt="" data-person-avatar="" referrerPolicy="no-referrer" />
        ) : (
          <span className="flex h-12 w-12 items-center justify-center rounded-full border text-lg">{profile.name.slice(0, 1)}</span>
        )}
        <div className="min-w-0">
          <div className="font-semibold" data-person-name="">{profile.name}</div>
          {(profile.title || profile.affiliation) && <div className="text-xs opacity-70">{[profile.title, profile.affiliation].filter(Boolean).join(' · ')}</div>}
        </div>
        <button className="ml-auto self-start rounded border px-2 text-xs" aria-label="关闭" onClick={onClose}>×</button>
      </div>
      {loading && <p className="text-xs opacity-70">正在读取档案…</p>}
      {!loading && failed && <p className="text-xs opacity-70">暂时读不到完整档案。</p>}
      {profile.bio && <p className="line-clamp-5 text-xs opacity-80" data-person-bio="">{profile.bio}</p>}
      {profile.homepage && (
        <a className="text-xs underline" href={profile.homepage} target="_blank" rel="noreferrer">主页</a>
      )}
    </div>
  );
}
