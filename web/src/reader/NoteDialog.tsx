// The detail dialog of one annotation: its kind, price and quote, then its note (editable), a
// locked paid note's unlock through a payment, and the footer's edit, delete and report. The
// edits, deletes, reports and unlocks go to the remote service.
import { useEffect, useRef, useState } from 'react';
import { errorText, toast } from '../frame/toast';
import { deleteRemoteAnnotation, reportRemoteAnnotation, updateRemoteAnnotation, type RemoteOptions } from '../lib/remote';
import type { ReaderNote } from './payload';
import { LOCKED_DETAIL, noteKind, PAY_STAGE_TEXT, unlockPaidNote, type PayStage } from './noteDetail';


export function NoteDialog({ note: n, remote, onChange, onRemoved, onClose }: {
  note: ReaderNote;
  remote: RemoteOptions;
  /** Applies a change to the reader's copy of the note (also to revert one). */
  onChange: (id: string, patch: Partial<ReaderNote>) => void;
  onRemoved: (id: string) => void;
  onClose: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(n.note);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [reporting, setReporting] = useState(false);
  const [stage, setStage] = useState<PayStage | null>(null);
  const closed = useRef(false);
  useEffect(() => () => void (closed.current = true), []);
  const locked = n.isPaid && !n.isUnlocked;
  const author = n.author || '创作者';

  const save = async () => {
    const before = n.note;
    const next = draft.trim();
    setSaving(true);
    onChange(n.id, { note: next });
    try {
      await updateRemoteAnnotation(n.id, { note: next }, remote);
      toast('批注已更新');
      setEditing(false);
    } catch (e) {
      onChange(n.id, { note: before });
      toast.error('批注保存失败', { description: errorText(e, '无法更新批注') });
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    setDeleting(true);
    try {
      await deleteRemoteAnnotation(n.id, remote);
      toast('批注已删除');
      onRemoved(n.id);
      onClose();
    } catch (e) {
      toast.error('删除失败', { description: errorText(e, '无法删除批注') });
    } finally {
      if (!closed.current) setDeleting(false);
    }
  };
  const unlock = async () => {
    const r = await unlockPaidNote(n.id, remote, {
      onStage: (s) => !closed.current && setStage(s),
      openPayPage: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
      cancelled: () => closed.current,
    });
    if (r.ok) {
      onChange(n.id, { isUnlocked: true, ...(r.note !== null ? { note: r.note } : {}) });
      toast('解锁成功', { description: '付费批注已解锁，感谢支持创作者' });
    } else if (r.reason !== 'cancelled') toast.error('解锁失败', { description: errorText(r.error, '无法完成支付解锁') });
  };
  const unlocking = stage === 'creating' || stage === 'waiting';

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onClick={onClose} data-testid="note-dialog-backdrop">
      <div role="dialog" aria-label="批注详情" data-testid="note-dialog" className="flex w-[30rem] max-w-[95vw] flex-col gap-3 rounded-xl border bg-[hsl(var(--popover))] p-4 text-sm shadow-xl" onClick={(e) => e.stopPropagation()}>
        <div className="flex items-center gap-2">
          <span className="rounded-full border px-2 text-xs" data-testid="note-dialog-kind">{noteKind(n)}</span>
          {n.isPaid && <span className="text-xs font-medium">{`¥${n.price}`}</span>}
          <button className="ml-auto rounded border px-2 text-xs" aria-label="关闭" onClick={onClose}>×</button>
        </div>
        {n.text && <blockquote className="line-clamp-6 border-l-2 pl-2 opacity-80">{n.text}</blockquote>}
        {editing ? (
          <div className="flex flex-col gap-2">
            <div className="font-medium">编辑批注</div>
            <textarea autoFocus value={draft} onChange={(e) => setDraft(e.target.value)} placeholder="写下你的批注…" className="h-28 rounded border bg-transparent p-2" data-testid="note-dialog-editor" />
            <div className="flex justify-end gap-2">
              <button className="rounded border px-3 py-1" onClick={() => { setEditing(false); setDraft(n.note); }}>取消</button>
              <button className="rounded border px-3 py-1 disabled:opacity-50" disabled={saving} onClick={() => void save()} data-testid="note-dialog-save">{saving ? '保存中...' : '保存修改'}</button>
            </div>
          </div>
        ) : locked ? (
          <div className="flex flex-col gap-2 rounded border border-dashed p-3" data-testid="note-dialog-locked">
            <p className="opacity-70">{n.note || LOCKED_DETAIL}</p>
            <div className="flex items-center gap-2 text-xs">
              <span className="font-medium">付费批注</span>
              <span className="opacity-70">{`${author} 的深度解析 · ¥${n.price}`}</span>
            </div>
            <button className="self-start rounded border px-3 py-1 disabled:opacity-50" disabled={unlocking} onClick={() => void unlock()} data-testid="note-dialog-unlock">
              {unlocking ? '解锁中…' : `解锁阅读 ¥${n.price}`}
            </button>
          </div>
        ) : n.note ? (
          <div className="flex flex-col gap-1" data-testid="note-dialog-body">
            <div className="flex items-center gap-2 text-xs">
              <span className="font-medium">批注内容</span>
              {n.isPaid && <span className="rounded-full border px-2">已解锁</span>}
            </div>
            <p className="whitespace-pre-wrap">{n.note}</p>
          </div>
        ) : (
          <p className="opacity-70" data-testid="note-dialog-body">这条批注还没有正文说明。</p>
        )}
        {stage && (
          <div className="rounded border p-2 text-xs" role="status" data-testid="note-dialog-payment" data-pay-stage={stage}>
            <div className="font-medium">{PAY_STAGE_TEXT[stage]}</div>
            {stage === 'waiting' && <div className="opacity-70">支付完成后将自动解锁批注</div>}
          </div>
        )}
        <div className="flex items-center gap-2 border-t pt-2 text-xs">
          <span className="opacity-60">{`by ${author}`}</span>
          <span className="ml-auto flex gap-2">
            <button className="rounded border px-2" disabled={editing} onClick={() => { setDraft(n.note); setEditing(true); }} data-testid="note-dialog-edit">编辑</button>
            <button className="rounded border px-2 disabled:opacity-50" disabled={deleting} onClick={() => void remove()} data-testid="note-dialog-delete">{deleting ? '删除中...' : '删除'}</button>
            <button className="rounded border px-2" onClick={() => setReporting(true)} data-testid="note-dialog-report">举报</button>
          </span>
        </div>
      </div>
      {reporting && <ReportDialog id={n.id} remote={remote} onClose={() => setReporting(false)} />}
    </div>
  );
}

function ReportDialog({ id, remote, onClose }: { id: string; remote: RemoteOptions; onClose: () => void }) {
  const [reason, setReason] = useState('');
  const [sending, setSending] = useState(false);
  const send = async () => {
    setSending(true);
    try {
      await reportRemoteAnnotation(id, reason.trim(), remote);
      toast('已举报，感谢反馈');
      onClose();
    } catch (e) {
      toast.error('举报失败', { description: errorText(e, '无法提交举报') });
      setSending(false);
    }
  };
  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center" onClick={(e) => { e.stopPropagation(); onClose(); }}>
      <div role="dialog" aria-label="举报内容" data-testid="note-report-dialog" className="flex w-96 flex-col gap-2 rounded-xl border bg-[hsl(var(--popover))] p-4 text-sm shadow-xl" onClick={(e) => e.stopPropagation()}>
        <div className="font-medium">举报内容</div>
        <textarea value={reason} onChange={(e) => setReason(e.target.value)} placeholder="描述举报原因（可选）" className="h-24 rounded border bg-transparent p-2" data-testid="note-report-reason" />
        <div className="flex justify-end gap-2">
          <button className="rounded border px-3 py-1" onClick={onClose}>取消</button>
          <button className="rounded border px-3 py-1 disabled:opacity-50" disabled={sending} onClick={() => void send()} data-testid="note-report-send">{sending ? '提交中' : '提交举报'}</button>
        </div>
      </div>
    </div>
  );
}
