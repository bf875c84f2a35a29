import './compat';
import { mount } from 'svelte';
import App from './App.svelte';
import './fonts.css';
import './app.css';

mount(App, { target: document.getElementById('app')! });
