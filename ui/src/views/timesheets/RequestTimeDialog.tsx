/**
 * The time-request dialog: asks the service for a manual entry covering time the tracker missed.
 * A member's request waits for an admin; an owner's or admin's counts at once. The dialog checks
 * what it can before sending and shows the day's logged time so that overlaps are seen early; the
 * service checks again and has the last word.
 */
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  DatePicker,
  dayValue,
  parseDay,
  SelectMenu,
  type SelectOption,
} from '../../components/controls';
import { Dialog } from '../../components/Dialog';
import { messageOr } from '../../lib/errors';
import { isoTime } from '../../lib/format';
import {
  findClash,
  loggedInOrder,
  loggedLine,
  proposedFields,
  requestBaseTime,
  requestPreview,
  requestProblem,
  requestSpan,
  sessionsOfDayQuery,
  type RequestFields,
} from '../../lib/timesheet';
import { getProjects, listSessions, requestManualSession } from '../../service/api';
import { ApiError } from '../../service/client';
import type { Project, Session } from '../../service/types';
import { TimeOfDayPicker } from './TimeOfDayPicker';

export const REASON_MAX_LENGTH = 500;

export const REQUEST_TEXTS = {
  sendFailed: "Couldn't send that request. Check your connection and try again.",
  noProjects:
    'You’re not assigned to a project yet, and requested time is always logged against one. Ask an admin to assign you.',
  reasonPlaceholder: 'Why the tracker missed this — an admin reads this before deciding.',
} as const;

interface Props {
  admin: boolean;
  onClose: () => void;
  /** Called with the entry the service created, before the dialog closes. */
  onAdded: (entry: Session) => void;
}

const projectLabel = (p: Project) => (p.clientTag ? `${p.name} · ${p.clientTag}` : p.name);

export function RequestTimeDialog({ admin, onClose, onAdded }: Props) {
  const [projects, setProjects] = useState<Project[] | null>(null);
  const [fields, setFields] = useState<RequestFields>(() =>
    proposedFields(requestBaseTime(Date.now())),
  );
  const [projectId, setProjectId] = useState('');
  const [taskId, setTaskId] = useState('');
  const [reason, setReason] = useState('');
  const [sending, setSending] = useState(false);
  const [dayList, setDayList] = useState<Session[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  useEffect(() => {
    void getProjects()
      .then((all) => (Array.isArray(all) ? all.filter((p) => !p.archivedAt) : []))
      .catch(() => [] as Project[])
      .then((open) => {
        if (!mounted.current) return;
        setProjects(open);
        if (open.length === 1) setProjectId(open[0]!.id);
      });
  }, []);

  // The day's logged time; an answer for a day no longer chosen is dropped.
  useEffect(() => {
    setDayList(null);
    const day = parseDay(fields.date);
    if (!day) {
      setDayList([]);
      return;
    }
    let current = true;
    const { from, to } = sessionsOfDayQuery(day);
    void listSessions(from, to)
      .then((list) =>
        Array.isArray(list) ? list.filter((s) => s.approvalState !== 'rejected') : [],
      )
      .catch(() => [] as Session[])
      .then((list) => {
        if (current) setDayList(list);
      });
    return () => {
      current = false;
    };
  }, [fields.date]);

  const now = Date.now();
  const span = requestSpan(fields);
  const problem = requestProblem(span, now);
  const clash = dayList ? findClash(dayList, span, now) : null;
  const project = projects?.find((p) => p.id === projectId) ?? null;
  const openTasks = (project?.tasks ?? []).filter((t) => t.status !== 'done');
  const canSend =
    !sending &&
    problem === null &&
    projectId !== '' &&
    reason.trim() !== '' &&
    projects !== null &&
    projects.length > 0;

  const projectOptions = useMemo<SelectOption[]>(
    () => [
      { value: '', label: 'Choose a project' },
      ...(projects ?? []).map((p) => ({ value: p.id, label: projectLabel(p) })),
    ],
    [projects],
  );
  const taskOptions: SelectOption[] = [
    { value: '', label: 'No task' },
    ...openTasks.map((t) => ({ value: t.id, label: t.title })),
  ];

  const send = async (event: Event) => {
    event.preventDefault();
    if (!canSend || !span) return;
    setError(null);
    setSending(true);
    try {
      const entry = await requestManualSession({
        projectId,
        taskId: taskId === '' ? undefined : taskId,
        startedAt: isoTime(span.start),
        endedAt: isoTime(span.end),
        manualReason: reason.trim(),
      });
      if (!mounted.current) return;
      onAdded(entry);
      onClose();
    } catch (reason) {
      if (!mounted.current) return;
      setError(
        reason instanceof ApiError
          ? messageOr(reason, REQUEST_TEXTS.sendFailed)
          : REQUEST_TEXTS.sendFailed,
      );
      setSending(false);
    }
  };

  const setField = (key: keyof RequestFields) => (value: string) =>
    setFields((f) => ({ ...f, [key]: value }));

  // While the request is on its way nothing closes the dialog; Escape counts wherever the focus
  // is, unless a control inside used the key to close its own list.
  const close = sending ? undefined : onClose;
  return (
    <Dialog
      overlayClass="request-overlay"
      overlayTestId="request-overlay"
      boxClass="request-dialog"
      testId="request-dialog"
      title="Request time"
      focusKey
      returnFocus
      onOutsideClick={close}
      onEscape={close}
      escapeAnywhere
    >
      <p class="request-dialog__intro">
        For time the tracker missed. It lands marked <strong>Manual</strong>, can’t overlap time
        already logged, and doesn’t affect your activity score.
      </p>
      <form class="request-form" onSubmit={send} noValidate>
        {projects === null ? (
          <p class="request-form__note" data-testid="request-projects-loading">
            Loading projects…
          </p>
        ) : projects.length === 0 ? (
          <p class="request-form__note" data-testid="request-no-projects">
            {REQUEST_TEXTS.noProjects}
          </p>
        ) : (
          <>
            <div class="request-form__field" data-testid="request-date">
              <span class="request-form__label">Date</span>
              <DatePicker
                label="Date"
                value={fields.date}
                max={dayValue(now)}
                // Clearing the picker keeps the day: a request always needs one.
                onChange={(value) => value && setField('date')(value)}
              />
            </div>
            <DayLog list={dayList} clash={clash} now={now} />
            <div class="request-form__times">
              <label class="request-form__field">
                <span class="request-form__label">From</span>
                <TimeOfDayPicker
                  label="From"
                  testId="request-from"
                  value={fields.from}
                  onChange={setField('from')}
                />
              </label>
              <label class="request-form__field">
                <span class="request-form__label">To</span>
                <TimeOfDayPicker
                  label="To"
                  testId="request-to"
                  value={fields.to}
                  onChange={setField('to')}
                />
              </label>
            </div>
            <div class="request-form__pair">
              <div class="request-form__field" data-testid="request-project">
                <span class="request-form__label">Project</span>
                <SelectMenu
                  label="Project"
                  value={projectId}
                  options={projectOptions}
                  onChange={(value) => {
                    setProjectId(value);
                    setTaskId('');
                  }}
                />
              </div>
              {openTasks.length > 0 && (
                <div class="request-form__field" data-testid="request-task">
                  <span class="request-form__label">Task</span>
                  <SelectMenu
                    label="Task"
                    value={taskId}
                    options={taskOptions}
                    onChange={setTaskId}
                  />
                </div>
              )}
            </div>
            <label class="request-form__field">
              <span class="request-form__label">Reason</span>
              <textarea
                class="field__input request-form__reason"
                data-testid="request-reason"
                maxLength={REASON_MAX_LENGTH}
                rows={2}
                placeholder={REQUEST_TEXTS.reasonPlaceholder}
                value={reason}
                onInput={(e) => setReason(e.currentTarget.value)}
              />
            </label>
            {problem === null && span && span.seconds > 0 && (
              <p class="request-form__preview" data-testid="request-preview">
                {requestPreview(span, admin)}
              </p>
            )}
            {problem !== null && (
              <p class="request-form__problem" role="status" data-testid="request-problem">
                {problem}
              </p>
            )}
          </>
        )}
        {error && (
          <p class="error-line request-form__error" role="alert" data-testid="request-error">
            {error}
          </p>
        )}
        <div class="dialog__actions request-form__actions">
          <button
            type="button"
            class="btn btn--ghost"
            data-testid="request-cancel"
            disabled={sending}
            onClick={onClose}
          >
            Cancel
          </button>
          <button
            type="submit"
            class="btn btn--primary"
            data-testid="request-send"
            disabled={!canSend}
          >
            {sending ? 'Sending…' : admin ? 'Add time' : 'Send request'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function DayLog({
  list,
  clash,
  now,
}: {
  list: Session[] | null;
  clash: Session | null;
  now: number;
}) {
  if (list === null) {
    return (
      <p class="request-log__note" data-testid="request-day">
        Checking this day…
      </p>
    );
  }
  if (list.length === 0) {
    return (
      <p class="request-log__note" data-testid="request-day">
        Nothing logged on this day yet.
      </p>
    );
  }
  return (
    <div class="request-log" data-testid="request-day">
      <h3 class="request-log__title">Already logged</h3>
      <ul class="request-log__list">
        {loggedInOrder(list).map((s) => (
          <li
            key={s.id}
            class={`request-log__item${s === clash ? ' is-clash' : ''}`}
            data-testid={s === clash ? 'request-clash' : undefined}
          >
            {loggedLine(s, now)}
            {s === clash && <span class="visually-hidden"> (overlaps)</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}
