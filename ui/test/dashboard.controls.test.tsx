import { fireEvent, render, screen, within } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { useState } from 'preact/hooks';
import { describe, expect, it, vi } from 'vitest';
import { DatePicker, RangePicker, SelectMenu, type RangeValue } from '../src/components/controls';

const GROUPS = [
  { value: 'project', label: 'Project' },
  { value: 'day', label: 'Day' },
  { value: 'task', label: 'Task' },
] as const;

function Select({ initial = 'project', onChange = (_: string) => {} }) {
  const [value, setValue] = useState<string>(initial);
  return (
    <>
      <SelectMenu
        value={value}
        options={GROUPS}
        label="Group data by"
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
      />
      <p>outside</p>
    </>
  );
}

describe('SelectMenu', () => {
  // A speech-input user says what the button shows; the name must hold it beside the label.
  it.each([
    ['day', 'Group data by: Day'],
    ['month', 'Group data by: month'],
  ])('with %s chosen is named by its label and the text it shows', (initial, name) => {
    render(<Select initial={initial} />);
    expect(screen.getByRole('button', { name })).toBeInTheDocument();
  });

  it('shows the chosen label, or the raw value when no option has it', () => {
    const { unmount } = render(<Select initial="day" />);
    expect(screen.getByRole('button', { name: /^Group data by/ })).toHaveTextContent('Day');
    unmount();
    render(<Select initial="month" />);
    expect(screen.getByRole('button', { name: /^Group data by/ })).toHaveTextContent('month');
  });

  it('reports a choice by mouse, ticks the chosen option and returns the focus', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Select onChange={onChange} />);
    const button = screen.getByRole('button', { name: /^Group data by/ });
    await user.click(button);
    expect(button).toHaveAttribute('aria-expanded', 'true');
    expect(screen.getByRole('option', { name: /Project/ })).toHaveAttribute(
      'aria-selected',
      'true',
    );
    await user.click(screen.getByRole('option', { name: /Task/ }));
    expect(onChange).toHaveBeenCalledWith('task');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button).toHaveTextContent('Task');
    expect(button).toHaveFocus();
  });

  it('is used by the keyboard alone', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Select onChange={onChange} />);
    await user.tab();
    await user.keyboard('{Enter}');
    expect(screen.getByRole('option', { name: /Project/ })).toHaveFocus();
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{Enter}');
    expect(onChange).toHaveBeenCalledWith('task');
    expect(screen.getByRole('button', { name: /^Group data by/ })).toHaveFocus();
  });

  it.each([
    ['Escape', true],
    ['a press outside', false],
  ])('closes on %s without a choice', async (how, refocused) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Select onChange={onChange} />);
    const button = screen.getByRole('button', { name: /^Group data by/ });
    await user.click(button);
    if (how === 'Escape') await user.keyboard('{Escape}');
    else fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button).toHaveAttribute('aria-expanded', 'false');
    expect(onChange).not.toHaveBeenCalled();
    if (refocused) expect(button).toHaveFocus();
  });
});

function Picker(props: {
  initial?: string | null;
  min?: string;
  max?: string;
  onChange?: (v: string | null) => void;
}) {
  const [value, setValue] = useState<string | null>(props.initial ?? null);
  return (
    <>
      <DatePicker
        label="Start date"
        value={value}
        min={props.min}
        max={props.max}
        onChange={(v) => {
          setValue(v);
          props.onChange?.(v);
        }}
      />
      <p>outside</p>
    </>
  );
}

const dateButton = () => screen.getByRole('button', { name: /^Start date:/ });

describe('DatePicker', () => {
  it('shows the day as dd/mm/yyyy, or the placeholder', () => {
    const { unmount } = render(<Picker initial="2024-05-06" />);
    expect(dateButton()).toHaveTextContent('06/05/2024');
    unmount();
    render(<Picker initial="2024-02-30" />);
    expect(dateButton()).toHaveTextContent('Pick a date');
  });

  it("opens on the value's month and reports a clicked day", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Picker initial="2024-05-06" onChange={onChange} />);
    await user.click(dateButton());
    const panel = screen.getByRole('dialog', { name: 'Choose date' });
    expect(panel).toHaveTextContent('May 2024');
    expect(panel).toHaveTextContent('MoTuWeThFrSaSu');
    expect(screen.getByRole('button', { name: 'Monday, 6 May 2024' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    await user.click(screen.getByRole('button', { name: 'Thursday, 9 May 2024' }));
    expect(onChange).toHaveBeenLastCalledWith('2024-05-09');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(dateButton()).toHaveTextContent('09/05/2024');
    expect(dateButton()).toHaveFocus();
  });

  it('moves between months across the turn of the year', async () => {
    const user = userEvent.setup();
    render(<Picker initial="2024-01-15" />);
    await user.click(dateButton());
    await user.click(screen.getByRole('button', { name: 'Previous month' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('December 2023');
    await user.click(screen.getByRole('button', { name: 'Next month' }));
    await user.click(screen.getByRole('button', { name: 'Next month' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('February 2024');
  });

  it('disables the days outside the bounds, the bound days themselves allowed', async () => {
    const user = userEvent.setup();
    render(<Picker initial="2024-05-10" min="2024-05-06" max="2024-05-12" />);
    await user.click(dateButton());
    const day = (n: number, weekday: string) =>
      screen.getByRole('button', { name: `${weekday}, ${n} May 2024` });
    expect(day(5, 'Sunday')).toBeDisabled();
    expect(day(6, 'Monday')).toBeEnabled();
    expect(day(12, 'Sunday')).toBeEnabled();
    expect(day(13, 'Monday')).toBeDisabled();
  });

  it('reaches the day buttons with Tab and closes on Escape, focus back on its button', async () => {
    const user = userEvent.setup();
    render(<Picker initial="2024-05-06" />);
    await user.click(dateButton());
    expect(screen.getByRole('button', { name: 'Monday, 6 May 2024' })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'Tuesday, 7 May 2024' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(dateButton()).toHaveTextContent('07/05/2024');
    await user.click(dateButton());
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(dateButton()).toHaveFocus();
  });

  it('closes on a press outside', async () => {
    const user = userEvent.setup();
    render(<Picker initial="2024-05-06" />);
    await user.click(dateButton());
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('clears, and picks today showing its month', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Picker initial="2020-01-15" onChange={onChange} />);
    await user.click(dateButton());
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(onChange).toHaveBeenLastCalledWith(null);
    expect(dateButton()).toHaveTextContent('Pick a date');
    await user.click(dateButton());
    await user.click(screen.getByRole('button', { name: 'Today' }));
    const now = new Date();
    const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    expect(onChange).toHaveBeenLastCalledWith(today);
    await user.click(dateButton());
    expect(screen.getByRole('button', { pressed: true })).toHaveAttribute('aria-current', 'date');
  });
});

describe('DatePicker "Today"', () => {
  const day = (offset: number) => {
    const d = new Date();
    d.setDate(d.getDate() + offset);
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
  };

  it.each([
    ['the latest day is yesterday', false, { max: day(-1) }],
    ['the earliest day is tomorrow', false, { min: day(1) }],
    ['today is the latest day', true, { max: day(0) }],
    ['today is the earliest day', true, { min: day(0) }],
    ['today lies between the bounds', true, { min: day(-3), max: day(3) }],
  ])('when %s it is offered: %s', async (_, offered, bounds) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Picker initial={day(-5)} {...bounds} onChange={onChange} />);
    await user.click(dateButton());
    const today = screen.getByRole('button', { name: 'Today' });
    if (offered) {
      await user.click(today);
      expect(onChange).toHaveBeenLastCalledWith(day(0));
    } else {
      expect(today).toBeDisabled();
      await user.click(today);
      expect(onChange).not.toHaveBeenCalled();
    }
  });
});

describe('RangePicker', () => {
  function Range({ onChange }: { onChange: (v: RangeValue) => void }) {
    const [value, setValue] = useState<RangeValue>({ key: 'week', from: null, to: null });
    return (
      <RangePicker
        value={value}
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
      />
    );
  }

  it('marks the current chip and keeps the custom days across presets', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Range onChange={onChange} />);
    const chips = screen.getByRole('group', { name: 'Date range' });
    expect(chips).toHaveTextContent('TodayYesterdayThis weekLast 7 daysThis monthLast monthCustom');
    expect(screen.getByRole('button', { name: 'This week' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    expect(screen.queryByRole('button', { name: /Start date/ })).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Custom' }));
    await user.click(screen.getByRole('button', { name: /Start date/ }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Today' }));
    const start = onChange.mock.lastCall![0].from as string;
    expect(start).toMatch(/^\d{4}-\d{2}-\d{2}$/);

    await user.click(screen.getByRole('button', { name: 'Last month' }));
    expect(onChange).toHaveBeenLastCalledWith({ key: 'lastmonth', from: start, to: null });
    await user.click(screen.getByRole('button', { name: 'Custom' }));
    expect(onChange).toHaveBeenLastCalledWith({ key: 'custom', from: start, to: null });
  });

  it('bounds each day picker by the other', async () => {
    const user = userEvent.setup();
    render(
      <RangePicker
        value={{ key: 'custom', from: '2024-05-06', to: '2024-05-09' }}
        onChange={() => {}}
      />,
    );
    await user.click(screen.getByRole('button', { name: /Start date/ }));
    expect(screen.getByRole('button', { name: 'Friday, 10 May 2024' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Thursday, 9 May 2024' })).toBeEnabled();
    await user.keyboard('{Escape}');
    await user.click(screen.getByRole('button', { name: /End date/ }));
    expect(screen.getByRole('button', { name: 'Sunday, 5 May 2024' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Monday, 6 May 2024' })).toBeEnabled();
  });
});
