const FOLDER_EMOJI = '\u{1F4C2}';

// Nothing for a provider without a folder (one that is never synced).
export default function FolderLine({ provider }) {
  if (!provider.config_dir) return null;
  return <p className="folder-line">{`${FOLDER_EMOJI} ${provider.config_dir}`}</p>;
}
