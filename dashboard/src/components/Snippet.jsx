import { splitSnippet } from '../format.js';

// Matched words as <mark> elements built by React: the snippet is text from a
// session log and is never read as HTML.
export default function Snippet({ text }) {
  return (
    <span className="snippet">
      {splitSnippet(text).map((piece, i) =>
        piece.marked ? <mark key={i}>{piece.text}</mark> : <span key={i}>{piece.text}</span>,
      )}
    </span>
  );
}
