import './styles/index.css';
import { render } from 'preact';
import { App } from './app/App';
import { CrashGuard } from './app/CrashGuard';

const root = document.getElementById('root');
if (root) {
  render(
    <CrashGuard>
      <App />
    </CrashGuard>,
    root,
  );
}
