import ProductMark from './ProductMark.jsx';

export default function LoadingScreen() {
  return (
    <div className="loading-screen">
      <div className="panel loading-card">
        <ProductMark />
        <h1>Tessera</h1>
        <p className="muted">Initializing...</p>
      </div>
    </div>
  );
}
