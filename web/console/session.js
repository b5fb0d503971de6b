// Who the host sees behind this browser's login, and the audit trail it keeps: the host's own
// pages GET /whoami and GET /audit beside the service, with the login the browser was given.

// A host of an earlier build has neither page: everything looks allowed, as it was.
export const UnknownSession = Object.freeze({
  user: null, role: null, mayWrite: true, mayReadAudit: false, auditTrail: false, known: false,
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
    mayReadAudit: body.may_read_audit === true,
    auditTrail: body.audit_trail === true,
    known: true,
  };
}

export function sessionText(session) {
  if (!session.known) return '';
  if (session.user === null) return 'No login: every client may read and write';
  const may = session.mayWrite ? 'reads and writes' : 'reads only';
  return `Signed in as ${session.user} (${session.role}: ${may})`;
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
