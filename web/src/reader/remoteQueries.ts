// The reader's queries of the remote service. Each is off when no service is configured or
// flight mode is on, so nothing is asked and the reader keeps to its local parts.
import { useQuery } from '@tanstack/react-query';
import { useDesktopShell } from '../frame/DesktopShellProvider';
import { loadRemoteAccount, loadRemoteArticles, loadRemotePapers, loadRemotePerson, loadRemoteReaderPayload, remoteServiceUrl, type RemoteOptions } from '../lib/remote';
import { normalizePerson, normalizeReaderPayload, normalizeRemoteList, type PersonProfile } from './payload';
import type { KnownPerson } from './deepLinks';

export function useRemoteOptions(): RemoteOptions & { enabled: boolean } {
  const { airGapped } = useDesktopShell();
  const base = remoteServiceUrl();
  return { base, airGapped, enabled: base !== null && !airGapped };
}

/** The signed-in user of the remote service; none without a service. */
export function useRemoteAccount() {
  const opts = useRemoteOptions();
  const q = useQuery({ queryKey: ['remote-account', opts.base], queryFn: () => loadRemoteAccount(opts), enabled: opts.enabled, retry: false, staleTime: 60_000 });
  return opts.enabled ? (q.data ?? null) : null;
}

/** The remote payload of an id that is not a local record and not a locally parsed PDF. */
export function useReaderPayload(id: string) {
  const opts = useRemoteOptions();
  const wanted = opts.enabled && !id.startsWith('lpdf_');
  const q = useQuery({
    queryKey: ['desktop-reader-payload', id],
    queryFn: async () => normalizeReaderPayload(await loadRemoteReaderPayload(id, opts), id),
    enabled: wanted,
    retry: false,
  });
  return { payload: wanted ? (q.data ?? null) : null, loading: wanted && q.isLoading, error: wanted ? q.error : null };
}

export function useRemoteList(kind: 'articles' | 'papers') {
  const opts = useRemoteOptions();
  const q = useQuery({
    queryKey: [kind === 'articles' ? 'desktop-reader-articles' : 'desktop-reader-papers'],
    queryFn: async () => normalizeRemoteList(await (kind === 'articles' ? loadRemoteArticles(opts) : loadRemotePapers(opts)), kind === 'articles' ? 'summary' : 'abstract'),
    enabled: opts.enabled,
    retry: false,
  });
  return opts.enabled ? (q.data ?? []) : [];
}

/** A person's profile card: the service's profile over what the payload knows of the person. */
export function useRemotePerson(person: KnownPerson | null): { profile: PersonProfile | null; loading: boolean; failed: boolean } {
  const opts = useRemoteOptions();
  const q = useQuery({
    queryKey: ['remote-person', person?.id],
    queryFn: () => loadRemotePerson(person!.id, opts),
    enabled: opts.enabled && !!person,
    retry: false,
  });
  if (!person) return { profile: null, loading: false, failed: false };
  const remote = q.data && typeof q.data === 'object' ? (q.data as Record<string, unknown>) : {};
  return { profile: normalizePerson({ ...person, ...remote }, person), loading: opts.enabled && q.isLoading, failed: !opts.enabled || q.isError };
}
