import { Lexer } from 'marked';
import { memo, useMemo } from 'react';
import CopyButton from './CopyButton.jsx';

// Markdown from session logs, drawn as React elements from marked's tokens.
// Nothing is ever handed to the browser as HTML: raw HTML in a message is
// shown as the text it is, links go only to web and mail addresses, and
// images are shown as links rather than fetched (a log must not make the
// page load anything).
const SAFE_LINK = /^(https?:|mailto:)/i;

function lex(text) {
  try {
    return Lexer.lex(text, { gfm: true });
  } catch {
    return null;
  }
}

function Markdown({ text }) {
  const tokens = useMemo(() => lex(text), [text]);
  if (!tokens) return <div className="md-plain">{text}</div>;
  return <div className="markdown">{blocks(tokens)}</div>;
}

export default memo(Markdown);

function blocks(tokens) {
  return tokens.map((token, i) => block(token, i));
}

function block(token, key) {
  switch (token.type) {
    case 'space':
    case 'def':
      return null;
    case 'code':
      return <CodeBlock key={key} code={token.text} lang={token.lang} />;
    case 'heading': {
      // Headings inside a message stay below the page's own.
      const Tag = `h${Math.min(6, token.depth + 2)}`;
      return <Tag key={key}>{inline(token.tokens)}</Tag>;
    }
    case 'paragraph':
      return <p key={key}>{inline(token.tokens)}</p>;
    case 'blockquote':
      return <blockquote key={key}>{blocks(token.tokens)}</blockquote>;
    case 'hr':
      return <hr key={key} />;
    case 'list': {
      const items = token.items.map((item, j) => (
        <li key={j}>
          {item.task && <input type="checkbox" checked={!!item.checked} disabled readOnly />}
          {blocks(item.tokens.filter((t) => t.type !== 'checkbox'))}
        </li>
      ));
      return token.ordered ? (
        <ol key={key} start={Number(token.start) || undefined}>
          {items}
        </ol>
      ) : (
        <ul key={key}>{items}</ul>
      );
    }
    case 'table':
      return (
        <div className="md-table" key={key}>
          <table>
            <thead>
              <tr>
                {token.header.map((cell, j) => (
                  <th key={j}>{inline(cell.tokens)}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {token.rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, j) => (
                    <td key={j}>{inline(cell.tokens)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    case 'html':
      return (
        <p key={key} className="md-raw">
          {token.text}
        </p>
      );
    case 'text':
      // A tight list item's text carries its inline tokens.
      return <span key={key}>{token.tokens ? inline(token.tokens) : token.text}</span>;
    default:
      return token.raw ? <p key={key}>{token.raw}</p> : null;
  }
}

function inline(tokens = []) {
  return tokens.map((token, key) => {
    switch (token.type) {
      case 'text':
        return token.tokens ? <span key={key}>{inline(token.tokens)}</span> : token.text;
      case 'escape':
      case 'html':
        return token.text;
      case 'strong':
        return <strong key={key}>{inline(token.tokens)}</strong>;
      case 'em':
        return <em key={key}>{inline(token.tokens)}</em>;
      case 'del':
        return <del key={key}>{inline(token.tokens)}</del>;
      case 'codespan':
        return <code key={key}>{token.text}</code>;
      case 'br':
        return <br key={key} />;
      case 'link':
        return SAFE_LINK.test(token.href) ? (
          <a key={key} href={token.href} target="_blank" rel="noopener noreferrer nofollow">
            {inline(token.tokens)}
          </a>
        ) : (
          <span key={key}>{token.raw}</span>
        );
      case 'image':
        return SAFE_LINK.test(token.href) ? (
          <a key={key} href={token.href} target="_blank" rel="noopener noreferrer nofollow">
            [image: {token.text || token.href}]
          </a>
        ) : (
          <span key={key}>{token.raw}</span>
        );
      default:
        return token.raw ?? '';
    }
  });
}

function CodeBlock({ code, lang }) {
  return (
    <div className="code-block">
      <div className="code-head">
        <span className="code-lang">{lang || 'code'}</span>
        <CopyButton text={code} label="Copy code" />
      </div>
      <pre>
        <code>{code}</code>
      </pre>
    </div>
  );
}
