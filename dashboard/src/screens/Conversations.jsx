import { exactTime, formatTokens, timeAgo } from '../format.js';
import { routeHash } from '../routes.js';

export default function Conversations({
  conversations,
  providerFilter,
  onClearFilter,
  onOpenConversation,
}) {
  const shown = providerFilter
    ? conversations.filter((c) => c.provider_id === providerFilter)
    : conversations;
  return (
    <>
      {providerFilter && (
        <div className="filter-bar">
          <span>Filtered by Provider</span>
          <button type="button" className="button small" onClick={onClearFilter}>
            Clear Filter
          </button>
        </div>
      )}
      {shown.length === 0 ? (
        <p className="panel empty-card">No conversations found.</p>
      ) : (
        <div className="row-list">
          {shown.map((conversation) => (
            <ConversationRow
              key={conversation.id}
              conversation={conversation}
              onOpen={onOpenConversation}
            />
          ))}
        </div>
      )}
    </>
  );
}

// The agent deleted, compressed or moved the log; what was imported is kept.
export function SourceGone() {
  return (
    <span className="badge muted-badge" title="The agent's log file is gone; Tessera keeps this copy">
      source gone
    </span>
  );
}

// A transcript an agent wrote for a task it handed to a helper agent.
export function SubAgent() {
  return (
    <span className="badge muted-badge" title="A sub-agent's transcript, linked to its session">
      sub-agent
    </span>
  );
}

// A link to the conversation's address, so it also opens in a new tab.
function ConversationRow({ conversation, onOpen }) {
  function follow(event) {
    if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    event.preventDefault();
    onOpen(conversation);
  }
  return (
    <a
      className="panel row conversation-row"
      href={routeHash({ screen: 'conversation', id: conversation.id })}
      onClick={follow}
    >
      <span className="row-main">
        <span className="row-title">{conversation.title || 'Untitled'}</span>
        <span className="muted">
          {conversation.repo || 'No repo'} • {conversation.message_count} msgs
          {conversation.parent_conversation_id && <SubAgent />}
          {conversation.source_gone && <SourceGone />}
        </span>
      </span>
      <span className="row-side">
        <span className="badge">{formatTokens(conversation.token_count)}</span>
        <span className="muted small-text" title={exactTime(conversation.last_message_at)}>
          {timeAgo(conversation.last_message_at)}
        </span>
      </span>
    </a>
  );
}
