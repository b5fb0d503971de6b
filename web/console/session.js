// Who the host sees behind this browser's login, and the audit trail it keeps: the host's own
// pages GET /whoami and GET /audit beside the service, with the login the browser was given.

// A host of an earlier build has neither page: everything looks allowed, as it was.
export const UnknownSession = Object.freeze({
  user: null, role: null, mayWrite: true, objects: null, mayReadAudit: false, auditTrail: false, known: false,
});

export async function readSession() {
  let response;
  try {
    response = await fetch('/whoami', { cache: 'no-store', credentials: 'same-origin' });
  } catch {
    return UnknownSession;
  }
  if (!response.ok) {
    return UnknownSession;
  }
  const body = await response.json();
  return {
    user: body.user ?? null,
    role: body.role ?? null,
    mayWrite: body.may_write !== false,
    objects: typeof body.objects === 'string' ? body.objects : null,
    mayReadAudit: body.may_read_audit === true,
    auditTrail: body.audit_trail === true,
    known: true,
  };
}

export function sessionText(session) {
  if (!session.known) return '';
  if (session.user === null) return 'No login: every client may read and write';
  const may = !session.mayWrite ? 'reads only' : session.objects ? `writes ${session.objects} only` : 'reads and writes';
  return `Signed in as ${session.user} (${session.role}: ${may})`;
}

// Whether the session may write the object: "2001:*" takes every object of index 2001,
// "2002:01" that one; the host's objects of a role, as the device holds the user to them.
export function mayWriteObject(session, { index, subIndex }) {
  if (!session.mayWrite) return false;
  if (session.objects === null) return true;
  return session.objects.split(',').some((pattern) => {
    const [patternIndex, patternSub] = pattern.split(':');
    return Number.parseInt(patternIndex, 16) === index && (patternSub === '*' || Number.parseInt(patternSub, 16) === subIndex);
  });
}

export class AuditError extends Error {}

// The trail's latest lines, newest last; filters by user and object (IIII:SS) on the host.
export async function readAuditTrail({ last = 100, user = '', object = '' } = {}) {
  const query = new URLSearchParams({ last: String(last) });
  if (user) query.set('user', user);
  if (object) query.set('object', object);
  const response = await fetch(`/audit?${query}`, { cache: 'no-store', credentials: 'same-origin' });
  if (response.status === 403) throw new AuditError('your role may not read the audit trail');
  if (response.status === 404) throw new AuditError('this device keeps no audit trail');
  if (!response.ok) throw new AuditError(`the device answered HTTP ${response.status}`);
  return response.json();
}
