/**
 * The guard around the whole page: a fault while drawing replaces the page with the crash screen.
 * It uses nothing of the application (no context, no stored state), so it still works when the
 * fault came from there. Capture and sync run in the core and are not affected.
 */
import { Component, type ComponentChildren } from 'preact';

interface Props {
  children: ComponentChildren;
  onReload?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

function faultMessage(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  return String(error);
}

export class CrashGuard extends Component<Props, State> {
  override state: State = { error: null, failed: false };

  static override getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info?: { componentStack?: string }): void {
    const where =
      info?.componentStack || (error instanceof Error && error.stack) || 'unknown place';
    console.error('[kelv] render error', error, where);
    this.setState({ error, failed: true });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return <CrashScreen message={faultMessage(this.state.error)} onReload={this.props.onReload} />;
  }
}

const reloadPage = () => window.location.reload();

export function CrashScreen({
  message,
  onReload = reloadPage,
}: {
  message: string;
  onReload?: () => void;
}) {
  return (
    <div class="crash" data-testid="crash" role="alert">
      <main class="crash__card">
        <img class="crash__mark" src="/brand/icon-color.svg" alt="" width={48} height={48} />
        <h1 class="crash__title">Something in the app broke</h1>
        <p>
          <strong>Your time is still being tracked.</strong>
          {' The timer, activity and screenshots run outside this window and were not affected.'}
        </p>
        <p>Reloading gets the window back. Nothing is lost.</p>
        <button
          type="button"
          class="btn btn--primary"
          data-testid="crash-reload"
          onClick={onReload}
        >
          Reload Kelvory
        </button>
        <details class="crash__details">
          <summary>Technical details</summary>
          <pre>{message}</pre>
        </details>
      </main>
    </div>
  );
}
