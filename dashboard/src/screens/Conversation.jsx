import { useEffect, useRef } from 'react';
import { downloadHandoff, generateHandoff } from '../api.js';
import { formatTokens } from '../format.js';
import { SourceGone, SubAgent } from './Conversations.jsx';

// App loads the messages before it switches here, so a failed load leaves
// the list in view with an error line.
// Opened from a search result, the page scrolls to that message, marks it
// and gives it focus, so the keyboard carries on from there.
export default function Conversation({
  conversation,
  messages,
  focusMessageId = '',
  onHandoffGenerated,
}) {
  const focused = useRef(null);
  // Messages that arrive while the conversation is open keep the reader's place.
  const scrolledTo = useRef('');
  useEffect(() => {
    if (!focusMessageId || !focused.current) return;
    if (scrolledTo.current === `${conversation.id}/${focusMessageId}`) return;
    scrolledTo.current = `${conversation.id}/${focusMessageId}`;
    focused.current.scrollIntoView({ block: 'center' });
    focused.current.focus({ preventScroll: true });
  }, [focusMessageId, messages]);

  async function generate() {
    const result = await generateHandoff(conversation.id);
    // The page shows no refusal: the console line is all there is.
    if (!result.ok) {
      console.error('Failed to generate handoff');
      return;
    }
    const { body } = result;
    if (body?.handoff) downloadHandoff(body.handoff, body.download_url);
    onHandoffGenerated();
  }

  return (
    <>
      <section className="panel conversation-head">
        <div>
          <strong className="row-title">{conversation.repo || 'Unknown Repo'}</strong>
          <p className="muted">
            {conversation.message_count} messages • {formatTokens(conversation.token_count)} tokens
            {conversation.parent_conversation_id && <> • <SubAgent /></>}
            {conversation.source_gone && <> • <SourceGone /></>}
          </p>
        </div>
        <button type="button" className="button primary" onClick={generate}>
          Generate Handoff
        </button>
      </section>
      {messages.length === 0 ? (
        <p className="panel empty-card">No messages found for this conversation.</p>
      ) : (
        <div className="message-list">
          {messages.map((message, i) => {
            const isFocus = focusMessageId !== '' && String(message.id) === focusMessageId;
            return (
              <article
                className={`panel message ${roleClass(message.role)}${isFocus ? ' message-focus' : ''}`}
                key={message.id ?? i}
                data-message-id={message.id}
                ref={isFocus ? focused : undefined}
                tabIndex={isFocus ? -1 : undefined}
              >
                <span className="message-role">{message.role}</span>
                <div className="message-content">{message.content}</div>
              </article>
            );
          })}
        </div>
      )}
    </>
  );
}

// Any other role gets no accent.
function roleClass(role) {
  if (role === 'user') return 'message-user';
  if (role === 'assistant') return 'message-assistant';
  return '';
}
