import { render } from 'preact';
import './theme.css';
import { startLanguageSync } from './prefs';
import { Root } from './screens/Root';

startLanguageSync();
render(<Root />, document.getElementById('root')!);
