export { DatePicker } from './DatePicker';
export { RangePicker } from './RangePicker';
export { SelectMenu, type SelectOption } from './SelectMenu';
export {
  dayValue,
  displayDay,
  endOfDay,
  parseDay,
  RANGE_KEYS,
  rangeSpan,
  type RangeKey,
  type RangeValue,
  type Span,
} from './dates';
