/**
 * The range chooser of the reports: six preset chips and "Custom". A preset changes only the key,
 * so the custom days chosen before come back with "Custom"; in custom mode two day pickers bound
 * each other.
 */
import { DatePicker } from './DatePicker';
import { RANGE_KEYS, type RangeValue } from './dates';

interface Props {
  value: RangeValue;
  onChange: (value: RangeValue) => void;
}

export function RangePicker({ value, onChange }: Props) {
  return (
    <div class="range-picker">
      <div class="range-picker__chips" role="group" aria-label="Date range">
        {RANGE_KEYS.map(({ key, label }) => (
          <button
            type="button"
            key={key}
            class={`chip${value.key === key ? ' is-current' : ''}`}
            aria-pressed={value.key === key}
            onClick={() => {
              if (key !== value.key) onChange({ ...value, key });
            }}
          >
            {label}
          </button>
        ))}
      </div>
      {value.key === 'custom' && (
        <div class="range-picker__custom">
          <DatePicker
            label="Start date"
            placeholder="Start date"
            value={value.from}
            max={value.to}
            onChange={(from) => onChange({ ...value, from })}
          />
          <span class="range-picker__arrow" aria-hidden="true">
            →
          </span>
          <DatePicker
            label="End date"
            placeholder="End date"
            value={value.to}
            min={value.from}
            onChange={(to) => onChange({ ...value, to })}
          />
        </div>
      )}
    </div>
  );
}
