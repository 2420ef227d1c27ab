/**
 * The signed-in main frame with the timer: creates the session controller when the frame opens
 * and closes it with the frame, and fills the frame's slots (banners, widget, footer). It reads
 * none of the timer's state itself, so no change of it draws the frame again.
 */
import { useEffect, useMemo } from 'preact/hooks';
import { TimerController } from '../../timer/controller';
import { useFrame } from '../frame';
import { MainFrame } from '../MainFrame';
import { Banners } from './Banners';
import { ControllerContext, TimerStateProvider } from './context';
import { TimerFooter } from './TimerFooter';
import { TimerScreen } from './TimerScreen';

/** Lets the frame's sign-out stop the running session first. */
function SessionLink({ controller }: { controller: TimerController }) {
  const frame = useFrame();
  useEffect(() => {
    frame.setSessionControl({
      isActive: () => controller.activeSession() !== null,
      stopSession: () => controller.stopSession(),
    });
    return () => frame.setSessionControl(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one session control per controller; the frame object is stable for the page's life
  }, [controller]);
  return null;
}

export function TimerFrame({ onSignedOut }: { onSignedOut: () => void }) {
  const controller = useMemo(() => new TimerController(), []);
  useEffect(() => {
    controller.open();
    return () => controller.close();
  }, [controller]);

  return (
    <ControllerContext.Provider value={controller}>
      <TimerStateProvider controller={controller}>
        <MainFrame onSignedOut={onSignedOut} banners={<Banners />} footer={<TimerFooter />}>
          <SessionLink controller={controller} />
          <TimerScreen />
        </MainFrame>
      </TimerStateProvider>
    </ControllerContext.Provider>
  );
}
