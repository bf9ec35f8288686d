import { render } from 'preact';
import './theme.css';
import { startDragRegions } from './drag';
import { startLanguageSync } from './prefs';
import { Root } from './screens/Root';
import { startVisibilityMarking } from './visibility';

startLanguageSync();
startDragRegions();
startVisibilityMarking();
render(<Root />, document.getElementById('root')!);
