/**
 * The task board: a card per active project with its tasks in three columns. Every change goes
 * to the service and then refreshes the main frame, so the timer's lists follow.
 */
import { useState } from 'preact/hooks';
import { messageOr } from '../../lib/errors';
import * as api from '../../service/api';
import type { Project, Task } from '../../service/types';
import { useDashData } from './data';
import { activeProjects, doneText, moveTarget, type BoardColumn, type BoardMove } from './figures';

const COLUMNS: { status: BoardColumn; label: string }[] = [
  { status: 'todo', label: 'To Do' },
  { status: 'in_progress', label: 'In Progress' },
  { status: 'done', label: 'Done' },
];

interface CardProps {
  project: Project;
  busyTasks: ReadonlySet<string>;
  onMove: (task: Task, column: BoardColumn, move: BoardMove) => void;
  onAdd: (project: Project, title: string) => Promise<boolean>;
}

function ProjectCard({ project, busyTasks, onMove, onAdd }: CardProps) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const tasks = project.tasks ?? [];
  const add = async (event: Event) => {
    event.preventDefault();
    const title = text.trim();
    if (!title || busy) return;
    setBusy(true);
    const ok = await onAdd(project, title);
    setBusy(false);
    if (ok) setText('');
  };
  return (
    <article class="card board-card" data-testid={`board-${project.id}`}>
      <div class="card__head">
        <h3 class="card__title">{project.name}</h3>
        <span class="board-card__done">{doneText(tasks)}</span>
      </div>
      <form class="board-card__add" onSubmit={add}>
        <input
          type="text"
          placeholder="Add a task…"
          aria-label={`Add a task to ${project.name}`}
          value={text}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
        />
        <button type="submit" aria-label="Add task" disabled={busy || text.trim() === ''}>
          +
        </button>
      </form>
      <div class="board-columns">
        {COLUMNS.map((col) => {
          const inColumn = tasks.filter((t) => t.status === col.status);
          return (
            // A group, not a landmark: every card has the same three columns, and landmarks
            // that share a name are no help to find one's way.
            <div class="board-column" role="group" key={col.status} aria-label={col.label}>
              <h4 class="board-column__head">
                {col.label} <span class="count">{inColumn.length}</span>
              </h4>
              {inColumn.length === 0 ? (
                <p class="empty">—</p>
              ) : (
                <ul>
                  {inColumn.map((task) => {
                    const taskBusy = busyTasks.has(task.id);
                    const done = col.status === 'done';
                    return (
                      <li class="board-task" key={task.id}>
                        <button
                          type="button"
                          class={`check${done ? ' is-checked' : ''}`}
                          title={done ? 'Reopen' : 'Mark done'}
                          aria-label={done ? `Reopen ${task.title}` : `Mark ${task.title} done`}
                          disabled={taskBusy}
                          onClick={() => onMove(task, col.status, 'check')}
                        >
                          {done ? '✓' : ''}
                        </button>
                        <span class="board-task__title">{task.title}</span>
                        {col.status !== 'todo' && (
                          <button
                            type="button"
                            class="arrow"
                            aria-label="Move left"
                            title="Move left"
                            disabled={taskBusy}
                            onClick={() => onMove(task, col.status, 'left')}
                          >
                            ←
                          </button>
                        )}
                        {col.status !== 'done' && (
                          <button
                            type="button"
                            class="arrow"
                            aria-label="Move right"
                            title="Move right"
                            disabled={taskBusy}
                            onClick={() => onMove(task, col.status, 'right')}
                          >
                            →
                          </button>
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          );
        })}
      </div>
    </article>
  );
}

export function Projects() {
  const { projects, refreshMain } = useDashData();
  const [error, setError] = useState<string | null>(null);
  const [busyTasks, setBusyTasks] = useState<ReadonlySet<string>>(new Set());
  const shown = activeProjects(projects);

  const setTaskBusy = (id: string, busy: boolean) =>
    setBusyTasks((prev) => {
      const next = new Set(prev);
      if (busy) next.add(id);
      else next.delete(id);
      return next;
    });

  const onMove = async (task: Task, column: BoardColumn, move: BoardMove) => {
    const status = moveTarget(column, move);
    if (!status) return;
    setError(null);
    setTaskBusy(task.id, true);
    try {
      await api.updateTaskStatus(task.id, status);
      await refreshMain();
    } catch (e) {
      setError(messageOr(e, "Couldn't update the task"));
    } finally {
      setTaskBusy(task.id, false);
    }
  };

  const onAdd = async (project: Project, title: string) => {
    setError(null);
    try {
      await api.createTask(project.id, title);
    } catch (e) {
      setError(messageOr(e, "Couldn't create the task"));
      return false;
    }
    await refreshMain();
    return true;
  };

  return (
    <section class="dash-view projects" data-testid="view-projects">
      <header class="view-head">
        <h2 class="dash-view__title">Projects &amp; Tasks</h2>
      </header>
      {error && (
        <p class="error-line" role="alert" data-testid="board-error">
          {error}
        </p>
      )}
      {shown.length === 0 ? (
        <p class="empty">No projects yet.</p>
      ) : (
        shown.map((p) => (
          <ProjectCard key={p.id} project={p} busyTasks={busyTasks} onMove={onMove} onAdd={onAdd} />
        ))
      )}
    </section>
  );
}
