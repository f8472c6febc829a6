import { downloadHandoff } from '../api.js';
import { compressionLabel, formatTokens, handoffHeading } from '../format.js';

export default function Handoffs({ handoffs }) {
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
      {handoffs.map((handoff) => (
        <HandoffRow key={handoff.id} handoff={handoff} />
      ))}
    </div>
  );
}

function HandoffRow({ handoff }) {
  return (
    <article className="panel row handoff-row">
      <div className="row-main">
        <div className="handoff-head">
          <span className="row-title">{handoffHeading(handoff.id)}</span>
          <span className="badge">{compressionLabel(handoff.compression_ratio)}</span>
        </div>
        <span className="muted">
          {formatTokens(handoff.original_tokens)} → {formatTokens(handoff.final_tokens)} tokens
        </span>
        <pre className="summary">{handoff.summary}</pre>
      </div>
      <div className="row-side">
        <span className="muted">{handoff.status}</span>
        <button type="button" className="button" onClick={() => downloadHandoff(handoff)}>
          Download
        </button>
      </div>
    </article>
  );
}
