import { render } from 'preact';
import './theme.css';
import { startDragRegions } from './drag';
import { startLanguageSync } from './prefs';
import { Root } from './screens/Root';

startLanguageSync();
startDragRegions();
render(<Root />, document.getElementById('root')!);
