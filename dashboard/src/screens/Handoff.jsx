import { useEffect, useState } from 'react';
import { downloadHandoff, fetchHandoffText } from '../api.js';
import CopyButton from '../components/CopyButton.jsx';
import Markdown from '../components/Markdown.jsx';
import { compressionLabel, exactTime, formatTokens, timeAgo } from '../format.js';

// One handoff document, rendered, with its figures, "Copy" (the Markdown as
// it is handed to the next agent) and "Download". `markdown` is given when
// the page has just generated it; otherwise it is read from the service.
export default function Handoff({ id, handoff, conversation, markdown: given = '', onOpenConversation }) {
  const [state, setState] = useState({ text: given, error: '', loading: !given });

  useEffect(() => {
    if (given) {
      setState({ text: given, error: '', loading: false });
      return undefined;
    }
    let cancelled = false;
    setState({ text: '', error: '', loading: true });
    fetchHandoffText(id).then((result) => {
      if (cancelled) return;
      setState(
        result.ok
          ? { text: result.text, error: '', loading: false }
          : { text: '', error: result.error || 'Could not load the handoff', loading: false },
      );
    });
    return () => {
      cancelled = true;
    };
  }, [id, given]);

  return (
    <>
      <section className="panel handoff-screen-head">
        <div className="row-main">
          {handoff && (
            <>
              <span className="badge">{compressionLabel(handoff.compression_ratio)}</span>
              <span className="muted handoff-figures">
                {formatTokens(handoff.original_tokens)} tokens in the chat →{' '}
                {formatTokens(handoff.stage1_tokens)} after extraction →{' '}
                {formatTokens(handoff.final_tokens)} in the handoff
              </span>
            </>
          )}
          <span className="muted">
            {conversation ? (
              <button type="button" className="link-button" onClick={() => onOpenConversation(conversation.id)}>
                {conversation.title || conversation.id}
              </button>
            ) : (
              handoff?.from_conversation_id
            )}
            {conversation?.repo ? ` • ${conversation.repo}` : ''}
            {handoff && (
              <>
                {' • '}
                <span title={exactTime(handoff.created_at)}>{timeAgo(handoff.created_at)}</span>
              </>
            )}
          </span>
        </div>
        <div className="actions">
          <CopyButton text={state.text} label="Copy" className="button primary" />
          <button
            type="button"
            className="button"
            onClick={() => downloadHandoff(handoff ?? { id })}
          >
            Download
          </button>
        </div>
      </section>
      {state.error && (
        <p className="load-error" role="alert">
          {state.error}
        </p>
      )}
      {state.loading ? (
        <p className="panel empty-card" role="status">
          Loading the handoff…
        </p>
      ) : (
        !state.error && (
          <article className="panel handoff-document">
            <Markdown text={state.text} />
          </article>
        )
      )}
    </>
  );
}
