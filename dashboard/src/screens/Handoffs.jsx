import { downloadHandoff } from '../api.js';
import {
  compressionLabel,
  exactTime,
  formatTokens,
  handoffHeading,
  newestFirst,
  timeAgo,
} from '../format.js';
import { routeHash } from '../routes.js';

export default function Handoffs({ handoffs, conversations = [], onOpenHandoff }) {
  const byId = new Map(conversations.map((c) => [c.id, c]));
  if (handoffs.length === 0) {
    return (
      <div className="panel empty-card">
        <p>No handoffs generated yet.</p>
        <p className="muted">
          Open a conversation and click "Generate Handoff" to compress and hand off context to
          another model.
        </p>
      </div>
    );
  }
  return (
    <div className="row-list">
      {newestFirst(handoffs, (h) => h.created_at).map((handoff) => (
        <HandoffRow
          key={handoff.id}
          handoff={handoff}
          conversation={byId.get(handoff.from_conversation_id)}
          onOpen={onOpenHandoff}
        />
      ))}
    </div>
  );
}

// Names the conversation a handoff came from, so cards can be told apart.
function HandoffSource({ handoff, conversation }) {
  const title = conversation?.title || handoff.from_conversation_id;
  return (
    <span className="muted handoff-source">
      {title}
      {conversation?.repo ? ` • ${conversation.repo}` : ''}
      {' • '}
      <span title={exactTime(handoff.created_at)}>{timeAgo(handoff.created_at)}</span>
    </span>
  );
}

function HandoffRow({ handoff, conversation, onOpen }) {
  return (
    <article className="panel row handoff-row">
      <div className="row-main">
        <div className="handoff-head">
          <a className="row-title" href={routeHash({ screen: 'handoff', id: handoff.id })}>
            {handoffHeading(handoff.id)}
          </a>
          <span className="badge">{compressionLabel(handoff.compression_ratio)}</span>
          {handoff.redacted_count > 0 && (
            <span className="badge" title="Secrets replaced by [REDACTED:kind] markers">
              {handoff.redacted_count} {handoff.redacted_count === 1 ? 'secret' : 'secrets'} redacted
            </span>
          )}
        </div>
        <HandoffSource handoff={handoff} conversation={conversation} />
        <span className="muted">
          {formatTokens(handoff.original_tokens)} → {formatTokens(handoff.final_tokens)} tokens
        </span>
        <pre className="summary">{handoff.summary}</pre>
      </div>
      <div className="row-side">
        <span className="muted">{handoff.status}</span>
        <button type="button" className="button" onClick={() => onOpen(handoff.id)}>
          Read
        </button>
        <button type="button" className="button" onClick={() => downloadHandoff(handoff)}>
          Download
        </button>
      </div>
    </article>
  );
}
