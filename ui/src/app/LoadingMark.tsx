/** Full-window dark backdrop with the white mark pulsing once a second (still when motion is reduced). */
export function LoadingMark() {
  return (
    <div class="loading-mark" data-testid="loading" role="status" aria-label="Loading">
      <img class="loading-mark__icon" src="/brand/icon-white.svg" alt="" width={72} height={72} />
    </div>
  );
}
