import './theme';
import './boot.css';
import { boot } from './boot';

boot();
