// A page built against the placeholder service address is a development build: the sign-in
// screen says so before anyone tries to sign in.
import { render, screen } from '@testing-library/preact';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { isPlaceholderService } from '../src/config';
import { SignIn } from '../src/views/SignIn';
import { installFakeBridge } from './fakeBridge';
import { installFakeFetch } from './fakeFetch';

vi.mock('../src/config', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../src/config')>()),
  SERVICE_BASE_URL: 'https://api.kelvory.example',
}));

beforeEach(() => {
  installFakeBridge({ get_device_id: () => '6f1c2a9e-3b7d-4c55-9a0e-1d2f3a4b5c6d' });
  installFakeFetch();
});

describe('development build', () => {
  it.each([
    ['https://api.kelvory.example', true],
    ['https://example', true],
    ['https://api.kelvory.com', false],
    ['https://example.com', false],
    ['http://127.0.0.1:3099', false],
    ['not a url', false],
  ])('%s is a placeholder: %s', (origin, placeholder) => {
    expect(isPlaceholderService(origin)).toBe(placeholder);
  });

  it('says on the sign-in screen that it cannot sign in', () => {
    render(<SignIn notice={null} onSignedIn={() => {}} />);
    expect(screen.getByTestId('sign-in-development')).toHaveTextContent(
      'Development build: api.kelvory.example is a placeholder address, so signing in cannot work.',
    );
  });
});
