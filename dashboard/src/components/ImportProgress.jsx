// Files done of total while an import of the provider runs; nothing otherwise.
export default function ImportProgress({ progress }) {
  if (!progress || !progress.total) return null;
  return (
    <div className="import-progress" role="status">
      <progress value={progress.done} max={progress.total} aria-label="Import progress" />
      <span className="muted">
        Importing {progress.done} of {progress.total} files
      </span>
    </div>
  );
}
