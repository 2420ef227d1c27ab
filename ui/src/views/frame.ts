/**
 * What the main frame offers the panes inside it: the window's expanded state and its toggle,
 * sign-out, and a place for the timer screen to say whether a session is running (sign-out stops
 * it first).
 */
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import { isRecord, KEYS, readJson, removeKey, writeJson } from '../state/storage';

export interface SessionControl {
  isActive(): boolean;
  /** Stops the active session, resolving when the stop has been carried out. */
  stopSession(): Promise<void>;
}

export interface FrameApi {
  expanded: boolean;
  toggleExpanded(): void;
  signOut(): Promise<void>;
  setSessionControl(control: SessionControl | null): void;
}

export const FrameContext = createContext<FrameApi | null>(null);

export function useFrame(): FrameApi {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error('useFrame outside the main frame');
  return frame;
}

export const TABS = [
  { id: 'dashboard', label: 'Dashboard' },
  { id: 'timesheets', label: 'Timesheets' },
  { id: 'activity', label: 'Activity' },
  { id: 'reports', label: 'Reports' },
  { id: 'projects', label: 'Projects' },
] as const;

export type TabId = (typeof TABS)[number]['id'];

/** What the frame shows, carried over a rest of the page (the window keeps its size meanwhile). */
export interface FrameRest {
  expanded: boolean;
  tab: TabId;
}

export function keepFrameForRest(state: FrameRest): void {
  writeJson(KEYS.frameRest, state);
}

/** What the frame before a rest showed, read once; null when missing or malformed. */
export function takeFrameRest(): FrameRest | null {
  const value = readJson(KEYS.frameRest);
  removeKey(KEYS.frameRest);
  if (!isRecord(value) || typeof value.expanded !== 'boolean') return null;
  const tab = TABS.find((t) => t.id === value.tab);
  return tab ? { expanded: value.expanded, tab: tab.id } : null;
}

export function forgetFrameRest(): void {
  removeKey(KEYS.frameRest);
}
