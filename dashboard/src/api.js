// Every request the dashboard makes to the service, on the same origin.
// None of them rejects: each resolves to { ok: true, ... } or
// { ok: false, error }, so callers only choose what to show. `error` is the
// reason to show, or '' when there is none to give.

const JSON_HEADERS = { 'Content-Type': 'application/json' };

const failure = (error) => ({ ok: false, error: error || '' });

const LIST_ADDRESSES = {
  providers: '/api/providers',
  conversations: '/api/conversations',
  handoffs: '/api/handoffs',
};

function postJson(address, payload) {
  return fetch(address, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify(payload),
  });
}

// A list endpoint answers an array, or an error object when the store fails.
// Only an array counts as a list, so a failure never empties what is shown.
async function fetchList(address) {
  try {
    const response = await fetch(address);
    const body = await response.json();
    if (Array.isArray(body)) return { ok: true, list: body };
    const reason = typeof body?.error === 'string' ? body.error : '';
    return failure(reason || `status ${response.status}`);
  } catch (err) {
    return failure(err?.message || 'request failed');
  }
}

// Any readable answer counts, whatever its HTTP status: the page shows what
// it can of it.
export async function fetchStatus() {
  try {
    const response = await fetch('/api/status');
    return { ok: true, status: await response.json() };
  } catch {
    return failure();
  }
}

// Resolves to one list result per name (providers, conversations, handoffs),
// with the three requests under way at once.
export async function fetchLists() {
  const names = Object.keys(LIST_ADDRESSES);
  const results = await Promise.all(names.map((name) => fetchList(LIST_ADDRESSES[name])));
  return Object.fromEntries(names.map((name, i) => [name, results[i]]));
}

// One conversation's record; { ok: true, conversation } or a failure.
export async function fetchConversation(conversationId) {
  try {
    const response = await fetch(`/api/conversations/${encodeURIComponent(conversationId)}`);
    const body = await response.json();
    if (response.ok && body && typeof body === 'object') return { ok: true, conversation: body };
    return failure(typeof body?.error === 'string' ? body.error : '');
  } catch {
    return failure();
  }
}

export function fetchMessages(conversationId) {
  return fetchList(`/api/conversations/${encodeURIComponent(conversationId)}/messages`);
}

export async function addProvider(values) {
  try {
    const response = await postJson('/api/providers', values);
    if (response.ok) return { ok: true };
    const body = await response.json().catch(() => null);
    return failure(body?.error);
  } catch {
    return failure();
  }
}

// Turns watching of the provider's folder on or off.
export async function setProviderWatch(id, watch) {
  try {
    const response = await fetch(`/api/providers/${id}`, {
      method: 'PATCH',
      headers: JSON_HEADERS,
      body: JSON.stringify({ watch }),
    });
    if (response.ok) return { ok: true };
    const body = await response.json().catch(() => null);
    return failure(body?.error);
  } catch {
    return failure();
  }
}

// On success `body` carries provider_kind and the numbers of new, updated
// and failed sessions.
export async function syncProvider(id) {
  try {
    const response = await fetch(`/api/providers/${id}/sync`, { method: 'POST' });
    const body = await response.json();
    if (response.ok) return { ok: true, body };
    return failure(body?.error);
  } catch {
    return failure();
  }
}

// Resolves to { ok: true } once the provider and all it imported are gone.
export async function deleteProvider(id) {
  try {
    const response = await fetch(`/api/providers/${encodeURIComponent(id)}`, { method: 'DELETE' });
    if (response.ok) return { ok: true };
    const body = await response.json().catch(() => null);
    return failure(body?.error || `status ${response.status}`);
  } catch {
    return failure('request failed');
  }
}

// Changes a provider's name and/or folder (`changes` holds name, path); the
// folder is checked as when adding. On success `provider` is the record.
export async function editProvider(id, changes) {
  try {
    const response = await fetch(`/api/providers/${encodeURIComponent(id)}`, {
      method: 'PATCH',
      headers: JSON_HEADERS,
      body: JSON.stringify(changes),
    });
    const body = await response.json().catch(() => null);
    if (response.ok) return { ok: true, provider: body };
    return failure(body?.error || `status ${response.status}`);
  } catch {
    return failure('request failed');
  }
}

// On success `body` carries the stored handoff and its download_url.
export async function generateHandoff(conversationId) {
  try {
    const response = await postJson('/api/handoffs/generate', {
      conversation_id: conversationId,
      target_provider_id: '',
    });
    const body = await response.json().catch(() => null);
    if (!response.ok) return failure(body?.error);
    return { ok: true, body };
  } catch {
    return failure();
  }
}

// The stored handoff's Markdown, as it is downloaded.
export async function fetchHandoffText(id) {
  try {
    const response = await fetch(`/api/handoffs/${encodeURIComponent(id)}/download`);
    if (response.ok) return { ok: true, text: await response.text() };
    const body = await response.json().catch(() => null);
    return failure(body?.error || `status ${response.status}`);
  } catch {
    return failure('request failed');
  }
}

// A link click rather than a fetch, so the browser saves the file under the
// name given here.
export function downloadHandoff(handoff, address) {
  const link = document.createElement('a');
  link.href = address || `/api/handoffs/${handoff.id}/download`;
  link.download = `handoff_${handoff.id}.md`;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Full-text search. `params` holds q and any of provider_id, role, since,
// until, limit, offset; empty values are left out. Resolves to
// { ok: true, total, hits }, or a failure with the service's sentence (a 400
// says what to change in the query); a request cancelled through `signal`
// resolves to { ok: false, aborted: true }, which callers ignore.
export async function searchMessages(params, signal) {
  const query = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined && value !== null && value !== '') query.set(name, String(value));
  }
  try {
    const response = await fetch(`/api/search?${query}`, { signal });
    const body = await response.json();
    if (response.ok && Array.isArray(body?.hits)) {
      return { ok: true, total: Number(body.total) || 0, hits: body.hits };
    }
    const reason = typeof body?.error === 'string' ? body.error : '';
    return failure(reason || `status ${response.status}`);
  } catch (err) {
    if (err?.name === 'AbortError') return { ok: false, aborted: true, error: '' };
    return failure(err?.message || 'request failed');
  }
}

// The memory bank: preferences and per-repository rules, and the settings.
async function sendJson(method, address, payload) {
  try {
    const response = await fetch(address, {
      method,
      headers: JSON_HEADERS,
      body: payload === undefined ? undefined : JSON.stringify(payload),
    });
    if (response.status === 204) return { ok: true };
    const body = await response.json().catch(() => null);
    if (response.ok) return { ok: true, body };
    return failure(body?.error || `status ${response.status}`);
  } catch (err) {
    return failure(err?.message || 'request failed');
  }
}

export function fetchPreferences() {
  return fetchList('/api/preferences');
}
export function addPreference(entry) {
  return sendJson('POST', '/api/preferences', entry);
}
export function editPreference(id, content) {
  return sendJson('PATCH', `/api/preferences/${id}`, { content });
}
export function deletePreference(id) {
  return sendJson('DELETE', `/api/preferences/${id}`);
}
export async function fetchSettings() {
  try {
    const response = await fetch('/api/settings');
    if (!response.ok) return failure(`status ${response.status}`);
    return { ok: true, settings: await response.json() };
  } catch (err) {
    return failure(err?.message || 'request failed');
  }
}
export function saveSettings(settings) {
  return sendJson('PATCH', '/api/settings', settings);
}
